#pragma once

#include <QByteArray>
#include <QString>

// The code signature of a bundle: Contents/_CodeSignature/CodeResources lists
// every folder (its mode), every other file (its mode, size and SHA-256) and
// every symbolic link (its target), names the signing team, and ends with an
// Ed25519 signature of everything before it:
//
//   QuiraCodeResources 2
//   TeamIdentifier=<team>
//   dir<TAB><mode><TAB><path inside the bundle, "." for the bundle itself>
//   file<TAB><mode><TAB><size><TAB><sha256 hex><TAB><path inside the bundle>
//   link<TAB><target><TAB><path inside the bundle>
//   Signature=<128 hex digits>
//
// Paths are sorted (bytewise); modes are four octal digits. Signing first
// gives every folder and every file its plain mode, 0755 for folders and for
// files their owner may run, 0644 for the others; CodeResources itself is
// 0644. A bundle verifies only with exactly these modes and nothing unlisted.
// A bundle holding anything else (device, pipe, socket) or a link that leads
// out of it, directly or through other links, cannot be signed and never
// verifies.
class BundleSignature
{
public:
    static constexpr int publicKeySize = 32;
    static constexpr int secretKeySize = 64;

    struct KeyPair {
        QByteArray publicKey;  // 32 bytes
        QByteArray secretKey;  // 64 bytes
    };
    static KeyPair generateKeys();

    // Writes the signature file; returns an error text, empty on success.
    static QString sign(const QString &bundle, const QByteArray &secretKey, const QString &team);

    // Empty when the bundle is complete, unchanged, signed under `publicKey`
    // and by `team`; otherwise why not.
    static QString verify(const QString &bundle, const QByteArray &publicKey, const QString &team);

    static QString signaturePath() { return QStringLiteral("Contents/_CodeSignature/CodeResources"); }
};
