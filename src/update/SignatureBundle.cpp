/*
 * Signs a bundle folder and later checks it against that signature, using Ed25519 from libsodium.
 * inventorier walks the bundle into a map of folders, files and links keyed by relative UTF-8
 * path. description turns that map into one text line per entry, after the format line and the
 * team line. signer sets modes on disk, signs that text and writes it with the hex signature as a
 * last line. verifier checks the signature over the stored text, then rebuilds the text from the
 * bundle as it is now and requires the two to match byte for byte.
 */
#include "update/SignatureBundle.h"

#include "update/OperationsBundle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <map>
#include <sodium.h>
#include <sys/stat.h>

namespace {

// Changing this first line makes every existing signature fail verifier's format check.
const QByteArray enTete = "QuiraCodeResources 2\n";
// verifier demands exactly this mode on the signature file, and signer sets it after writing.
constexpr mode_t modeSignature = 0644;
const QByteArray prefixeEquipe = "TeamIdentifier=";
const QByteArray prefixeSignature = "Signature=";
// Upper bound, in bytes, on the signature file verifier will read into memory; a larger file is
// reported as absent.
constexpr qint64 tailleMaxDescription = 16 * 1024 * 1024;

// One inventoried path. taille and sha256 are filled only for files and cible only for links; the
// description gives links no mode.
struct Entree {
    enum { Dossier, Fichier, Lien } type = Fichier;
    mode_t mode = 0;
    qint64 taille = 0;
    QByteArray sha256;  // hex
    QByteArray cible;   // of a link
};
using Inventaire = std::map<QByteArray, Entree>;

// sodium_init returns 0 on first success and 1 when already initialised, so only a negative result
// is a failure; each public entry point calls this first.
bool initialiserSodium()
{
    return sodium_init() >= 0;
}

// Returns an empty hash, which callers treat as unreadable, if the file cannot be opened or fully
// read; taille is written only on success.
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

// Tab and newline separate fields and lines in the description, so a name or link target holding
// them could forge extra entries; NUL and empty values are refused too.
bool texteSur(const QByteArray &texte)
{
    return !texte.isEmpty() && !texte.contains('\t') && !texte.contains('\n') && !texte.contains('\0');
}

// Zero-padded to four octal digits: mode 0644 becomes "0644", and a setuid 04755 becomes "4755".
QByteArray octal(mode_t mode)
{
    return QByteArray::number(static_cast<int>(mode), 8).rightJustified(4, '0');
}

// The mode signing gives: folders and files their owner may run 0755, others 0644.
mode_t modeSimple(const struct stat &st)
{
    return S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) ? 0755 : 0644;
}

enum class Modes { Actuels, Simples };

// Every folder, file and link of the bundle but the signature file itself; an
// error text for anything that cannot be part of a signed bundle. Folders and
// files are listed with their modes as they are, or as signing makes them.
QString inventorier(const QString &bundle, Modes modes, Inventaire *inventaire)
{
    const QString racine = QDir::cleanPath(bundle);
    QHash<QString, QString> liens;
    QDirIterator it(racine, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The root itself is visited first, then each entry the recursive iterator yields; the path
    // becomes empty, ending the loop, once the iterator is exhausted.
    for (QString chemin = racine; !chemin.isEmpty(); chemin = it.hasNext() ? it.next() : QString()) {
        // Keys are relative to the root, and the root's key is "."; racine.size() + 1 also drops
        // the separating slash.
        const QString relatif = chemin == racine ? QStringLiteral(".") : chemin.mid(racine.size() + 1);
        const QByteArray cle = relatif.toUtf8();
        // The signature file cannot describe itself, so it is skipped, but the folders that hold
        // it are still listed.
        if (relatif == SignatureBundle::cheminSignature())
            continue;
        if (!texteSur(cle))
            return QStringLiteral("nom de fichier illisible : %1").arg(relatif);
        const QByteArray natif = QFile::encodeName(chemin);
        struct stat st {};
        // lstat, not stat, so a link is recorded as a link and never followed.
        if (::lstat(natif.constData(), &st) != 0)
            return QStringLiteral("illisible : %1").arg(relatif);
        if (chemin == racine && !S_ISDIR(st.st_mode))
            return QStringLiteral("le bundle n’est pas un dossier");
        Entree e;
        // Signing records the simplified mode it is about to apply; verifying records the real
        // permission bits, so any later chmod shows up as a difference.
        e.mode = modes == Modes::Simples ? modeSimple(st) : st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.type = Entree::Dossier;
        } else if (S_ISLNK(st.st_mode)) {
            e.type = Entree::Lien;
            e.cible = OperationsBundle::cibleLien(chemin);
            if (!texteSur(e.cible))
                return QStringLiteral("lien vers l’extérieur : %1").arg(relatif);
            liens.insert(relatif, QString::fromUtf8(e.cible));
        } else if (S_ISREG(st.st_mode)) {
            e.sha256 = sha256Fichier(chemin, &e.taille);
            if (e.sha256.isEmpty())
                return QStringLiteral("illisible : %1").arg(relatif);
        } else {
            return QStringLiteral("fichier spécial : %1").arg(relatif);
        }
        (*inventaire)[cle] = e;
    }
    // Link containment is checked only after the walk, once every link's target is known, because
    // OperationsBundle::lienResteDedans receives the whole set of links.
    for (auto lien = liens.cbegin(); lien != liens.cend(); ++lien) {
        if (!OperationsBundle::lienResteDedans(liens, lien.key()))
            return QStringLiteral("lien vers l’extérieur : %1").arg(lien.key());
    }
    return {};
}

QByteArray description(const Inventaire &inventaire, const QString &equipe)
{
    // Entries follow the map's byte order of paths, so the same tree gives the same text on both
    // sides; a file line reads, for example, "file\t0644\t12\t<hex>\tContents/Info.plist".
    QByteArray texte = enTete + prefixeEquipe + equipe.toUtf8() + '\n';
    for (const auto &[chemin, e] : inventaire) {
        switch (e.type) {
        case Entree::Dossier:
            texte += "dir\t" + octal(e.mode) + '\t' + chemin + '\n';
            break;
        case Entree::Fichier:
            texte += "file\t" + octal(e.mode) + '\t' + QByteArray::number(e.taille) + '\t' + e.sha256 + '\t' + chemin + '\n';
            break;
        case Entree::Lien:
            texte += "link\t" + e.cible + '\t' + chemin + '\n';
            break;
        }
    }
    return texte;
}

}

// If libsodium cannot start, both keys come back empty, and the size checks in signer and verifier
// then reject them.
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
    // The key is checked only by its exact byte length.
    if (cleSecrete.size() != crypto_sign_SECRETKEYBYTES)
        return QStringLiteral("clé secrète invalide");
    if (!texteSur(equipe.toUtf8()))
        return QStringLiteral("équipe invalide");
    Inventaire inventaire;
    if (const QString erreur = inventorier(bundle, Modes::Simples, &inventaire); !erreur.isEmpty())
        return erreur;
    // Signable: now the signature's folders are made, listed like any other,
    // and every folder and file gets the mode the signature gives it.
    const QString chemin = QDir(bundle).filePath(cheminSignature());
    if (!QDir().mkpath(QFileInfo(chemin).path()))
        return QStringLiteral("impossible de créer %1").arg(chemin);
    Entree dossierSignature;
    dossierSignature.type = Entree::Dossier;
    dossierSignature.mode = 0755;
    // Walks up from the signature file's folder to the root; for a path two folders deep, it adds
    // the inner folder and then the outer one. try_emplace keeps any entry already inventoried, so
    // only the folders mkpath just created are added, at 0755.
    for (QString dossier = QFileInfo(cheminSignature()).path(); dossier != QLatin1String("."); dossier = QFileInfo(dossier).path())
        inventaire.try_emplace(dossier.toUtf8(), dossierSignature);
    // Modes are applied on disk so that verifier, which reads the actual modes, rebuilds the same
    // lines; links are skipped because chmod would follow them to their target.
    for (const auto &[relatif, e] : inventaire) {
        const QByteArray natif = QFile::encodeName(QDir(bundle).filePath(QString::fromUtf8(relatif)));
        if (e.type != Entree::Lien && ::chmod(natif.constData(), e.mode) != 0)
            return QStringLiteral("mode impossible à fixer : %1").arg(QString::fromUtf8(relatif));
    }
    const QByteArray texte = description(inventaire, equipe);
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(texte.constData()), static_cast<unsigned long long>(texte.size()),
                         reinterpret_cast<const unsigned char *>(cleSecrete.constData()));
    // QSaveFile replaces the signature only on commit, so a failed write leaves any previous one
    // in place; the mode is then fixed to match modeSignature.
    QSaveFile f(chemin);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("impossible d’écrire %1").arg(chemin);
    f.write(texte + prefixeSignature + signature.toHex() + '\n');
    if (!f.commit() || ::chmod(QFile::encodeName(chemin).constData(), modeSignature) != 0)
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
    // lstat rejects a link standing in for the signature file, and the size cap is checked before
    // the file is read whole.
    if (::lstat(QFile::encodeName(chemin).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > tailleMaxDescription)
        return QStringLiteral("signature absente");
    if ((st.st_mode & 07777) != modeSignature)
        return QStringLiteral("mode de la signature différent");
    QFile f(chemin);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("signature illisible");
    const QByteArray contenu = f.readAll();

    // The signed text is everything up to the last line.
    const qsizetype debutSignature = contenu.lastIndexOf('\n' + prefixeSignature);
    // The header line ensures a newline comes before the signature line; the file must also end in
    // a newline, which chopped(1) then strips from the hex.
    if (debutSignature < 0 || !contenu.endsWith('\n'))
        return QStringLiteral("signature mal formée");
    // texte keeps the newline that ends the last description line, so it holds exactly the bytes
    // signer signed.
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
    if (!texte.startsWith(enTete))
        return QStringLiteral("format de signature inconnu");
    Inventaire inventaire;
    if (const QString erreur = inventorier(bundle, Modes::Actuels, &inventaire); !erreur.isEmpty())
        return erreur;
    // Checked separately, before the full comparison, so that a bundle signed for another team
    // gets its own message.
    if (!texte.startsWith(enTete + prefixeEquipe + equipe.toUtf8() + '\n'))
        return QStringLiteral("équipe de signature différente");
    // An extra, missing or altered entry, a changed mode or a different link target changes the
    // rebuilt text and fails here.
    if (texte != description(inventaire, equipe))
        return QStringLiteral("contenu différent de la signature");
    return {};
}
