#include "SignatureBundle.h"

#include "OperationsBundle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <map>
#include <sodium.h>
#include <sys/stat.h>

namespace {

const QByteArray enTete = "QuiraCodeResources 1\n";
const QByteArray prefixeEquipe = "TeamIdentifier=";
const QByteArray prefixeSignature = "Signature=";
constexpr qint64 tailleMaxDescription = 16 * 1024 * 1024;

struct Entree {
    bool estLien = false;
    qint64 taille = 0;
    QByteArray sha256;  // hex
    QByteArray cible;   // of a link
};
using Inventaire = std::map<QByteArray, Entree>;

bool initialiserSodium()
{
    return sodium_init() >= 0;
}

QByteArray sha256Fichier(const QString &chemin, qint64 *taille)
{
    QFile f(chemin);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return {};
    *taille = f.size();
    return h.result().toHex();
}

bool texteSur(const QByteArray &texte)
{
    return !texte.isEmpty() && !texte.contains('\t') && !texte.contains('\n') && !texte.contains('\0');
}

// Every file and link of the bundle but the signature file itself; an error
// text for anything that cannot be part of a signed bundle.
QString inventorier(const QString &bundle, Inventaire *inventaire)
{
    const QString racine = QDir::cleanPath(bundle);
    struct stat st {};
    if (::lstat(QFile::encodeName(racine).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("le bundle n’est pas un dossier");
    QDirIterator it(racine, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString chemin = it.next();
        const QString relatif = chemin.mid(racine.size() + 1);
        const QByteArray cle = relatif.toUtf8();
        if (relatif == SignatureBundle::cheminSignature())
            continue;
        if (!texteSur(cle))
            return QStringLiteral("nom de fichier illisible : %1").arg(relatif);
        if (::lstat(QFile::encodeName(chemin).constData(), &st) != 0)
            return QStringLiteral("illisible : %1").arg(relatif);
        Entree e;
        if (S_ISDIR(st.st_mode)) {
            continue;
        } else if (S_ISLNK(st.st_mode)) {
            e.estLien = true;
            e.cible = OperationsBundle::cibleLien(chemin);
            if (!texteSur(e.cible) || !OperationsBundle::lienInterieur(racine, chemin))
                return QStringLiteral("lien vers l’extérieur : %1").arg(relatif);
        } else if (S_ISREG(st.st_mode)) {
            e.sha256 = sha256Fichier(chemin, &e.taille);
            if (e.sha256.isEmpty())
                return QStringLiteral("illisible : %1").arg(relatif);
        } else {
            return QStringLiteral("fichier spécial : %1").arg(relatif);
        }
        (*inventaire)[cle] = e;
    }
    return {};
}

QByteArray description(const Inventaire &inventaire, const QString &equipe)
{
    QByteArray texte = enTete + prefixeEquipe + equipe.toUtf8() + '\n';
    for (const auto &[chemin, e] : inventaire) {
        if (e.estLien)
            texte += "link\t" + e.cible + '\t' + chemin + '\n';
        else
            texte += "file\t" + QByteArray::number(e.taille) + '\t' + e.sha256 + '\t' + chemin + '\n';
    }
    return texte;
}

}

SignatureBundle::Cles SignatureBundle::genererCles()
{
    Cles cles;
    if (!initialiserSodium())
        return cles;
    cles.publique.resize(crypto_sign_PUBLICKEYBYTES);
    cles.secrete.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(cles.publique.data()),
                        reinterpret_cast<unsigned char *>(cles.secrete.data()));
    return cles;
}

QString SignatureBundle::signer(const QString &bundle, const QByteArray &cleSecrete, const QString &equipe)
{
    if (!initialiserSodium())
        return QStringLiteral("libsodium indisponible");
    if (cleSecrete.size() != crypto_sign_SECRETKEYBYTES)
        return QStringLiteral("clé secrète invalide");
    if (!texteSur(equipe.toUtf8()))
        return QStringLiteral("équipe invalide");
    Inventaire inventaire;
    if (const QString erreur = inventorier(bundle, &inventaire); !erreur.isEmpty())
        return erreur;
    const QByteArray texte = description(inventaire, equipe);
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(texte.constData()), static_cast<unsigned long long>(texte.size()),
                         reinterpret_cast<const unsigned char *>(cleSecrete.constData()));
    const QString chemin = QDir(bundle).filePath(cheminSignature());
    if (!QDir().mkpath(QFileInfo(chemin).path()))
        return QStringLiteral("impossible de créer %1").arg(chemin);
    QSaveFile f(chemin);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("impossible d’écrire %1").arg(chemin);
    f.write(texte + prefixeSignature + signature.toHex() + '\n');
    if (!f.commit())
        return QStringLiteral("impossible d’écrire %1").arg(chemin);
    return {};
}

QString SignatureBundle::verifier(const QString &bundle, const QByteArray &clePublique, const QString &equipe)
{
    if (!initialiserSodium())
        return QStringLiteral("libsodium indisponible");
    if (clePublique.size() != crypto_sign_PUBLICKEYBYTES)
        return QStringLiteral("aucune clé publique de confiance");

    const QString chemin = QDir(bundle).filePath(cheminSignature());
    struct stat st {};
    if (::lstat(QFile::encodeName(chemin).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > tailleMaxDescription)
        return QStringLiteral("signature absente");
    QFile f(chemin);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("signature illisible");
    const QByteArray contenu = f.readAll();

    // The signed text is everything up to the last line.
    const qsizetype debutSignature = contenu.lastIndexOf('\n' + prefixeSignature);
    if (debutSignature < 0 || !contenu.endsWith('\n'))
        return QStringLiteral("signature mal formée");
    const QByteArray texte = contenu.left(debutSignature + 1);
    const QByteArray signature = QByteArray::fromHex(
        contenu.mid(debutSignature + 1 + prefixeSignature.size()).chopped(1));
    if (signature.size() != crypto_sign_BYTES
        || crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(texte.constData()),
                                       static_cast<unsigned long long>(texte.size()),
                                       reinterpret_cast<const unsigned char *>(clePublique.constData())) != 0)
        return QStringLiteral("signature invalide");

    // Signed, so well formed as written by signer(): compare it whole with
    // what the bundle holds now.
    Inventaire inventaire;
    if (const QString erreur = inventorier(bundle, &inventaire); !erreur.isEmpty())
        return erreur;
    if (!texte.startsWith(enTete + prefixeEquipe + equipe.toUtf8() + '\n'))
        return QStringLiteral("équipe de signature différente");
    if (texte != description(inventaire, equipe))
        return QStringLiteral("contenu différent de la signature");
    return {};
}
