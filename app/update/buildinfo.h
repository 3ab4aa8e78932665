#pragma once
// Build info: the version of this build and of an executable file, read from its version block.
// The project version and build number that CMake compiled in as a version block, which a reader
// finds again in the file.
#include <QByteArrayView>
#include <QString>

struct VersionBlock {
    bool available = false;
    int major = 0;
    int minor = 0;
    int release = 0;
    int build = 0;
    bool debug = false;

    // "major.minor.release.build"; empty when not available.
    QString text() const;
};

// The running program's own block.
VersionBlock thisBuild();
// The first well-formed block in `data`.
VersionBlock parseVersionBlock(QByteArrayView data);
// The block of an executable file; not available when the file has none or cannot be read.
VersionBlock readVersionBlock(const QString& path);
