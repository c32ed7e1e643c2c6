// quira-sign keygen <secret-key-file>
//     Makes an Ed25519 key pair: the secret key goes to the file (mode 0600,
//     never overwritten), the public key is printed in hexadecimal, ready for
//     -DQUIRA_UPDATE_PUBLIC_KEY=<hex>.
// quira-sign sign <Quira.app> <secret-key-file> [team]
//     Writes Quira.app/Contents/_CodeSignature/CodeResources (team QK72ZTRW4M
//     unless given).
// quira-sign verify <Quira.app> <public-key-hex> [team]
//     Exit status 0 when the bundle verifies as the update would verify it.
#include "SignatureBundle.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: quira-sign keygen <secret-key-file>\n"
               "       quira-sign sign <Quira.app> <secret-key-file> [team]\n"
               "       quira-sign verify <Quira.app> <public-key-hex> [team]\n",
               stderr);
    return 2;
}

int echec(const QString &message)
{
    std::fprintf(stderr, "quira-sign: %s\n", message.toLocal8Bit().constData());
    return 1;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString equipeParDefaut = QStringLiteral("QK72ZTRW4M");
    if (args.size() == 2 && args[0] == QLatin1String("keygen")) {
        QFile fichier(args[1]);
        if (fichier.exists())
            return echec(QStringLiteral("%1 existe déjà").arg(args[1]));
        const SignatureBundle::Cles cles = SignatureBundle::genererCles();
        if (cles.secrete.isEmpty())
            return echec(QStringLiteral("génération impossible"));
        if (!fichier.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || !fichier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || fichier.write(cles.secrete.toHex() + '\n') < 0 || !fichier.flush())
            return echec(QStringLiteral("impossible d’écrire %1").arg(args[1]));
        std::printf("%s\n", cles.publique.toHex().constData());
        return 0;
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == QLatin1String("sign")) {
        QFile fichier(args[2]);
        if (!fichier.open(QIODevice::ReadOnly))
            return echec(QStringLiteral("impossible de lire %1").arg(args[2]));
        const QByteArray secrete = QByteArray::fromHex(fichier.readAll().trimmed());
        const QString erreur = SignatureBundle::signer(args[1], secrete, args.value(3, equipeParDefaut));
        return erreur.isEmpty() ? 0 : echec(erreur);
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == QLatin1String("verify")) {
        const QString erreur = SignatureBundle::verifier(args[1], QByteArray::fromHex(args[2].toLatin1()),
                                                         args.value(3, equipeParDefaut));
        return erreur.isEmpty() ? 0 : echec(erreur);
    }
    return usage();
}
