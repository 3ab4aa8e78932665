#pragma once
// What the update tests set on the files they serve and install: a file's age, which decides
// whether the server's copy is the newer, and the digest the server publishes beside it.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QString>

// Gives `path` a modification time `secondsAgo` in the past.
inline bool setAge(const QString& path, int secondsAgo)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
        f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
}

// The SHA-256 of `data` in lower-case hex, as a ".sha256" file names it.
inline QByteArray sha256Of(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}
