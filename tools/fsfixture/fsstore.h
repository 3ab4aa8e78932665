#pragma once
// FsStore: the file service's operations over two local folders (files, icons).
// The files area (read and write) and the icon store (read only), published as the server folders
// S:\zelvo\files and S:\zelvo\icons. Server paths use "\"; a path outside the published folders, or
// one with a "..", "." or empty-name part, a drive or a ":" inside, is refused.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class tbsFile;
class tbsFileList;

struct FsAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    // A download too large to hold in memory: the file its body is read from while it is sent.
    QString file;

    static FsAnswer value(const QJsonValue& v);
    static FsAnswer error(int status, const QString& code, const QString& message);
    static FsAnswer object(tbsFile* f); // takes it
    static FsAnswer object(tbsFileList* l); // takes it
};

class FsStore {
public:
    static constexpr const char* ServerRoot = "S:\\zelvo";
    static constexpr qint64 MaxUploadBytes = 64LL * 1024 * 1024;
    // Downloads larger than this are sent from the file as the client takes them.
    static constexpr qint64 StreamFromBytes = 8LL * 1024 * 1024;

    FsStore(QString filesRoot, QString iconsRoot);
    void setBaseUrl(const QString& base) { m_base = base; }
    // A listing of an icon folder (below the store's root) also names `count` generated SVGs
    // of 64 KB, "many\iNNNNN.svg" below it; the icon host serves them.
    void setGeneratedIcons(int count) { m_generated = count; }
    static constexpr qint64 GeneratedIconBytes = 64 * 1024;
    // A listing of an icon folder also names `count` SVGs of about 200 bytes that declare
    // 5600 x 5600 pixels, "huge\sNNNNN.svg", and `count` PNGs of 5600 x 5600 pixels in one
    // colour, "huge\pNNNNN.png" (even numbers with a palette, odd ones in RGB).
    void setHugeIcons(int count);
    static constexpr int HugeIconSide = 5600;
    // The generated icon at `rel` ("IOT/many/i00042.svg"); empty when `rel` names none.
    QByteArray generatedIcon(const QString& rel) const;

    QString pathMap() const;
    QString filesServerRoot() const { return QString::fromLatin1(ServerRoot) + QStringLiteral("\\files"); }
    QString iconsServerRoot() const { return QString::fromLatin1(ServerRoot) + QStringLiteral("\\icons"); }

    // One operation with its arguments (by parameter name) and, for uploads, the stream.
    FsAnswer call(const QString& op, const QJsonObject& args, const QByteArray& stream);

private:
    struct Resolved {
        QString local;
        QString server; // with "\" and without a trailing one
        bool writable = false;
        bool isAreaRoot = false;
    };
    FsAnswer listCall(const QString& op, const QJsonObject& args);
    FsAnswer readCall(const QString& op, const QJsonObject& args);
    FsAnswer writeCall(const QString& op, const QJsonObject& args, const QByteArray& stream);
    bool resolve(const QString& serverPath, Resolved* out, QString* error) const;
    tbsFile* entry(const Resolved& r, bool isRoot) const;
    tbsFileList* listing(const Resolved& r, const QString& mask, bool dirs, bool files, bool recurse) const;
    QString toURL(const QString& serverPath) const;
    QString toPath(const QString& url) const;
    QByteArray withGenerated(const QByteArray& listingJson, const QString& folder) const;
    QByteArray hugeSvg() const;

    QString m_files;
    QString m_icons;
    QString m_base;
    int m_autoName = 0;
    int m_generated = 0;
    int m_huge = 0;
    QByteArray m_hugePng[2]; // with a palette, in RGB
};
