#pragma once
// Update checks: size, SHA-256 digest and kind that a downloaded executable must pass.
// Its size against the listing, its SHA-256 against the digest published beside it, and that it is
// an ELF executable of this machine's kind. Each returns an empty text when the check passed, the
// reason otherwise.
#include <QByteArray>
#include <QString>

// The lower-case hexadecimal SHA-256 of a file; empty, with the reason, when it cannot be read.
QByteArray fileSha256(const QString& path, QString* error = nullptr);
// The digest in a published "<name>.sha256" text: its first word, 64 hexadecimal digits (the
// form sha256sum writes), in lower case; empty when the text holds none.
QByteArray publishedSha256(const QString& text);
// Whether `path` starts with an ELF header of an executable or shared object whose class, byte
// order and machine are those of the running program.
QString checkExecutableKind(const QString& path);
// All three checks in turn, the first failing one named.
QString verifyDownload(const QString& path, qint64 listedSize, const QByteArray& sha256Hex);
