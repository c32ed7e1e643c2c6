// quira-sign keygen <secret-key-file>
//     Makes an Ed25519 key pair: the secret key goes to a new file, created
//     with mode 0600 (never readable by others, not even for a moment, and
//     never overwritten), the public key is printed in hexadecimal, ready for
//     -DQUIRA_UPDATE_PUBLIC_KEY=<hex>.
// quira-sign sign <Quira.app> <secret-key-file> [team]
//     Gives every folder and file of the bundle its plain mode (0755, or 0644
//     for a file its owner may not run) and writes
//     Quira.app/Contents/_CodeSignature/CodeResources (team QK72ZTRW4M unless
//     given), which covers every folder, file, link and mode.
// quira-sign verify <Quira.app> <public-key-hex> [team]
//     Exit status 0 when the bundle verifies as the update would verify it.
#include "update/BundleSignature.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: quira-sign keygen <secret-key-file>\n"
               "       quira-sign sign <Quira.app> <secret-key-file> [team]\n"
               "       quira-sign verify <Quira.app> <public-key-hex> [team]\n",
               stderr);
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "quira-sign: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// A new file, private from the moment it exists; false (errno set) when
// something is already there, a dangling link included. A file left half
// written is removed.
bool writePrivateFile(const QString &path, const QByteArray &content)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool complete = written == content.size() && ::fsync(fd) == 0;
    if (::close(fd) == 0 && complete)
        return true;
    ::unlink(nativePath.constData());
    errno = EIO;
    return false;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString defaultTeam = QStringLiteral("QK72ZTRW4M");
    if (args.size() == 2 && args[0] == QLatin1String("keygen")) {
        const BundleSignature::KeyPair keys = BundleSignature::generateKeys();
        if (keys.secretKey.isEmpty())
            return fail(QStringLiteral("génération impossible"));
        if (!writePrivateFile(args[1], keys.secretKey.toHex() + '\n')) {
            if (errno == EEXIST)
                return fail(QStringLiteral("%1 existe déjà").arg(args[1]));
            return fail(QStringLiteral("impossible d’écrire %1").arg(args[1]));
        }
        std::printf("%s\n", keys.publicKey.toHex().constData());
        return 0;
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == QLatin1String("sign")) {
        QFile file(args[2]);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("impossible de lire %1").arg(args[2]));
        const QByteArray secretKey = QByteArray::fromHex(file.readAll().trimmed());
        const QString error = BundleSignature::sign(args[1], secretKey, args.value(3, defaultTeam));
        return error.isEmpty() ? 0 : fail(error);
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == QLatin1String("verify")) {
        const QString error = BundleSignature::verify(args[1], QByteArray::fromHex(args[2].toLatin1()),
                                                      args.value(3, defaultTeam));
        return error.isEmpty() ? 0 : fail(error);
    }
    return usage();
}
