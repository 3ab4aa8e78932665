#pragma once
// Test files: reading and writing files, listing a folder, and the paths of sources and test data.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// A file of the project's source tree ("assets/icons/store/x.svg").
inline QString sourcePath(const QString& rel)
{
    return QStringLiteral(ZELVO_SOURCE_DIR "/") + rel;
}

// A file below tests/data ("json/golden/a.json").
inline QString testDataPath(const QString& rel)
{
    return sourcePath(QStringLiteral("tests/data/") + rel);
}

// Writes `data` to `path`, making its folders first.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The file's bytes, or nothing when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below a folder (hidden ones too), relative to it, sorted.
inline QStringList filesBelow(const QString& root)
{
    QStringList r;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        r << QDir(root).relativeFilePath(it.next());
    r.sort();
    return r;
}
