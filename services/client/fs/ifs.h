#pragma once
// The contract of the maker's file service (iFS) and its typed proxy.
//
// Streams: an operation with a stream parameter takes the stream as the request body
// ("application/octet-stream") and its other parameters in the query string of its POST; a
// stream result is the response body itself. The contract descriptions have no kind of their
// own for a stream yet, so a stream is described as an object of the class "TStream"
// (isStream() tells them apart). Date-time results travel as numbers (days since 1899-12-30).
#include "services/client/base/contract.h"
#include "services/client/base/serviceproxy.h"

#include <QByteArray>
#include <QString>

class tbsFile;
class tbsFileList;
class TBsFilePath;

inline const QString StreamClassName = QStringLiteral("TStream");
inline bool isStream(const ServiceParam& p)
{
    return p.type == WireType::Object && p.className == StreamClassName;
}
inline bool isStreamResult(const ServiceOperation& op)
{
    return op.result == WireType::Object && op.resultClass == StreamClassName;
}

// The 34 operations in declaration order.
const ServiceContract& iFSContract();

// The local folder of the service's image store and its web address; nothing reads them.
extern QString FileServiceDataDir;
extern QString FileServiceURL;

// The typed calls the clients make. Each raises EServiceCall when the call fails.
class iFSProxy : public ServiceProxy {
public:
    explicit iFSProxy(txDataConnection* connection);

    // The largest body a stream result may have; a larger one fails the call.
    qint64 maxStreamBytes = 64LL * 1024 * 1024;

    QString GetServerDir() const;
    QString GetPathMap() const;
    QString GetDelim() const;
    // The caller owns the returned objects.
    tbsFileList* GetItems(const QString& apath, const QString& amask, bool doDirs, bool doFiles, bool doRecurse) const;
    tbsFileList* GetAll(const QString& aPath, bool aNoInfo) const;
    QString GetNames(const QString& apath, const QString& aMask, bool doDirs, bool doFiles, bool doRecurse) const;
    tbsFile* GetFile(const QString& apath) const;
    tbsFile* renameFile(const QString& apath, const QString& aNewPath) const;
    bool DeleteFile(const QString& apath) const;
    bool UploadFileText(const QString& apath, const QString& acontent) const;
    bool Uploadfile(const QByteArray& astream, const QString& afile) const;
    TBsFilePath* UploadfileAUtoName(const QByteArray& astream, const QString& aExt) const;
    QByteArray DownloadFile(const QString& apath) const;
    // The file's bytes written to `into` as they arrive, so a large file never sits in memory.
    void DownloadFile(const QString& apath, QIODevice* into) const;
    QString DownloadFileText(const QString& apath) const;

    // One call of an operation with a stream parameter or result; the shared call with the
    // stream as the raw body.
    ServiceReply callStream(const QString& operation, const QList<TValue>& args, const QByteArray& stream = {},
                            QIODevice* sink = nullptr) const;

private:
    template<class T> T* object(const QString& operation, const QList<TValue>& args) const;
};
