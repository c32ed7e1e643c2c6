/*
 * Signs and checks a bundle's content with libsodium Ed25519 detached signatures. takeInventory
 * walks the bundle with lstat and records every folder, file and link in a map keyed by UTF-8
 * path, and description renders that map as the signed text. sign first inventories with plain
 * modes, then creates the signature folders, chmods everything to those modes, and signs the
 * rendered text into the signature file. verify checks the signature over the file's text, then
 * inventories with current modes and requires the freshly rendered text to equal the signed one
 * byte for byte, so any change of content, mode or link target fails.
 */
#include "update/BundleSignature.h"

#include "update/BundleFiles.h"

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

// The version line; verify refuses signed text that does not begin with it.
const QByteArray header = "QuiraCodeResources 2\n";
constexpr mode_t signatureMode = 0644;
const QByteArray teamPrefix = "TeamIdentifier=";
const QByteArray signaturePrefix = "Signature=";
// Upper bound on the signature file's size, checked with lstat before the file is read whole.
constexpr qint64 maxDescriptionSize = 16 * 1024 * 1024;

// A folder uses only mode, a file uses mode, size and sha256, and a link uses only target. Because
// the inventory is a std::map over path bytes, sign and verify list entries in the same bytewise
// order.
struct Entry {
    enum { Folder, File, Link } type = File;
    mode_t mode = 0;
    qint64 size = 0;
    QByteArray sha256;  // hex
    QByteArray target;  // of a link
};
using Inventory = std::map<QByteArray, Entry>;

bool initSodium()
{
    // sodium_init returns 0 on first success, 1 when already initialised and -1 on failure.
    return sodium_init() >= 0;
}

QByteArray fileSha256(const QString &path, qint64 *size)
{
    // Returns empty when the file cannot be opened or read, and size is set only on success, so
    // callers test the hash and not the size.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return {};
    *size = f.size();
    return h.result().toHex();
}

bool isSafeText(const QByteArray &text)
{
    // Description fields are separated by tabs and lines, so a name, target or team holding either
    // could make one line read as another. Empty text and NUL are refused too.
    return !text.isEmpty() && !text.contains('\t') && !text.contains('\n') && !text.contains('\0');
}

QByteArray octal(mode_t mode)
{
    // For example, 0755 gives "755", which is padded to "0755". A mask of 07777 yields at most
    // four digits, so 04755 stays "4755".
    return QByteArray::number(static_cast<int>(mode), 8).rightJustified(4, '0');
}

// The mode signing gives: folders and files their owner may run 0755, others 0644.
mode_t plainMode(const struct stat &st)
{
    // For example, a 0700 file becomes 0755, a 0600 file becomes 0644, and any folder becomes
    // 0755.
    return S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) ? 0755 : 0644;
}

// Plain when signing, since those modes are about to be set; Current when verifying, so the modes
// on disk must match.
enum class Modes { Current, Plain };

// Every folder, file and link of the bundle but the signature file itself; an
// error text for anything that cannot be part of a signed bundle. Folders and
// files are listed with their modes as they are, or as signing makes them.
QString takeInventory(const QString &bundle, Modes modes, Inventory *inventory)
{
    // cleanPath leaves no trailing slash, so mid(root.size() + 1) strips exactly root and "/". For
    // example, "/a/B.app/Contents" becomes "Contents".
    const QString root = QDir::cleanPath(bundle);
    QHash<QString, QString> links;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Starts with the root itself, listed as ".", then takes each iterator result. An empty path
    // after the last one ends the loop.
    for (QString path = root; !path.isEmpty(); path = it.hasNext() ? it.next() : QString()) {
        const QString relative = path == root ? QStringLiteral(".") : path.mid(root.size() + 1);
        const QByteArray key = relative.toUtf8();
        // The signature file is never listed, whether it is written now or read later; its folders
        // still are.
        if (relative == BundleSignature::signaturePath())
            continue;
        if (!isSafeText(key))
            return QStringLiteral("nom de fichier illisible : %1").arg(relative);
        const QByteArray nativePath = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(nativePath.constData(), &st) != 0)
            return QStringLiteral("illisible : %1").arg(relative);
        // lstat makes a bundle that is a link to a folder fail here.
        if (path == root && !S_ISDIR(st.st_mode))
            return QStringLiteral("le bundle n’est pas un dossier");
        Entry e;
        // Current modes keep set-id and sticky bits, so a bundle holding them never matches the
        // plain modes that signing records.
        e.mode = modes == Modes::Plain ? plainMode(st) : st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.type = Entry::Folder;
        } else if (S_ISLNK(st.st_mode)) {
            e.type = Entry::Link;
            // An unreadable or overlong target comes back empty and is refused by the check below.
            e.target = BundleFiles::linkTarget(path);
            if (!isSafeText(e.target))
                return QStringLiteral("lien vers l’extérieur : %1").arg(relative);
            // Kept for the check after the walk, because a chain may run through links listed
            // later.
            links.insert(relative, QString::fromUtf8(e.target));
        } else if (S_ISREG(st.st_mode)) {
            e.sha256 = fileSha256(path, &e.size);
            if (e.sha256.isEmpty())
                return QStringLiteral("illisible : %1").arg(relative);
        } else {
            return QStringLiteral("fichier spécial : %1").arg(relative);
        }
        (*inventory)[key] = e;
    }
    // Each link is resolved against the complete set, as the system would follow it.
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        if (!BundleFiles::linkStaysInside(links, link.key()))
            return QStringLiteral("lien vers l’extérieur : %1").arg(link.key());
    }
    return {};
}

QByteArray description(const Inventory &inventory, const QString &team)
{
    // For example, the bundle itself adds the line "dir\t0755\t.\n" right after the team line.
    QByteArray text = header + teamPrefix + team.toUtf8() + '\n';
    for (const auto &[path, e] : inventory) {
        switch (e.type) {
        case Entry::Folder:
            text += "dir\t" + octal(e.mode) + '\t' + path + '\n';
            break;
        case Entry::File:
            text += "file\t" + octal(e.mode) + '\t' + QByteArray::number(e.size) + '\t' + e.sha256 + '\t' + path + '\n';
            break;
        case Entry::Link:
            // No mode is recorded for links, and sign never chmods them.
            text += "link\t" + e.target + '\t' + path + '\n';
            break;
        }
    }
    return text;
}

}

BundleSignature::KeyPair BundleSignature::generateKeys()
{
    KeyPair keys;
    // On failure both keys stay empty, so callers can detect it from the sizes.
    if (!initSodium())
        return keys;
    keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char *>(keys.secretKey.data()));
    return keys;
}

QString BundleSignature::sign(const QString &bundle, const QByteArray &secretKey, const QString &team)
{
    if (!initSodium())
        return QStringLiteral("libsodium indisponible");
    // crypto_sign_detached reads exactly this many bytes from the key.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return QStringLiteral("clé secrète invalide");
    if (!isSafeText(team.toUtf8()))
        return QStringLiteral("équipe invalide");
    Inventory inventory;
    if (const QString error = takeInventory(bundle, Modes::Plain, &inventory); !error.isEmpty())
        return error;
    // Signable: now the signature's folders are made, listed like any other,
    // and every folder and file gets the mode the signature gives it.
    const QString path = QDir(bundle).filePath(signaturePath());
    // mkpath creates Contents/_CodeSignature when the bundle lacks it. It ran after the inventory,
    // so those folders are added below.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("impossible de créer %1").arg(path);
    Entry signatureFolder;
    signatureFolder.type = Entry::Folder;
    signatureFolder.mode = 0755;
    // Walks "Contents/_CodeSignature", then "Contents", and stops at ".". try_emplace leaves
    // folders already listed with their plain modes and adds only the missing ones with 0755.
    for (QString folder = QFileInfo(signaturePath()).path(); folder != QLatin1String("."); folder = QFileInfo(folder).path())
        inventory.try_emplace(folder.toUtf8(), signatureFolder);
    for (const auto &[relative, e] : inventory) {
        const QByteArray nativePath = QFile::encodeName(QDir(bundle).filePath(QString::fromUtf8(relative)));
        // Folders and files get exactly the recorded mode, so verify's current-mode inventory
        // matches. Links are skipped because chmod would act on their target.
        if (e.type != Entry::Link && ::chmod(nativePath.constData(), e.mode) != 0)
            return QStringLiteral("mode impossible à fixer : %1").arg(QString::fromUtf8(relative));
    }
    const QByteArray text = description(inventory, team);
    // 64 bytes, written as 128 hex digits.
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(text.constData()), static_cast<unsigned long long>(text.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    // QSaveFile writes elsewhere and renames on commit, so a failed write leaves no half-written
    // signature file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("impossible d’écrire %1").arg(path);
    f.write(text + signaturePrefix + signature.toHex() + '\n');
    // The mode after commit is not necessarily 0644, which verify demands exactly.
    if (!f.commit() || ::chmod(QFile::encodeName(path).constData(), signatureMode) != 0)
        return QStringLiteral("impossible d’écrire %1").arg(path);
    return {};
}

QString BundleSignature::verify(const QString &bundle, const QByteArray &publicKey, const QString &team)
{
    if (!initSodium())
        return QStringLiteral("libsodium indisponible");
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return QStringLiteral("aucune clé publique de confiance");

    const QString path = QDir(bundle).filePath(signaturePath());
    struct stat st {};
    // lstat refuses a link at the signature path, and the size cap is checked before any read.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > maxDescriptionSize)
        return QStringLiteral("signature absente");
    if ((st.st_mode & 07777) != signatureMode)
        return QStringLiteral("mode de la signature différent");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("signature illisible");
    const QByteArray content = f.readAll();

    // The signed text is everything up to the last line.
    const qsizetype signatureStart = content.lastIndexOf('\n' + signaturePrefix);
    if (signatureStart < 0 || !content.endsWith('\n'))
        return QStringLiteral("signature mal formée");
    const QByteArray text = content.left(signatureStart + 1);
    const QByteArray signature = QByteArray::fromHex(
        content.mid(signatureStart + 1 + signaturePrefix.size()).chopped(1));
    if (signature.size() != crypto_sign_BYTES
        || crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(text.constData()),
                                       static_cast<unsigned long long>(text.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData())) != 0)
        return QStringLiteral("signature invalide");

    // Signed, so well formed as written by sign(): compare it whole with
    // what the bundle holds now.
    if (!text.startsWith(header))
        return QStringLiteral("format de signature inconnu");
    Inventory inventory;
    // Current modes, so a bundle verifies only while its modes equal those signed.
    if (const QString error = takeInventory(bundle, Modes::Current, &inventory); !error.isEmpty())
        return error;
    // The team is checked first only for a clearer message; the full comparison below would also
    // fail.
    if (!text.startsWith(header + teamPrefix + team.toUtf8() + '\n'))
        return QStringLiteral("équipe de signature différente");
    // Byte equality catches any added, removed or renamed entry, and any changed mode, size, hash
    // or link target.
    if (text != description(inventory, team))
        return QStringLiteral("contenu différent de la signature");
    return {};
}
