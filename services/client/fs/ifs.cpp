/*
 * Builds the iFS contract once and gives the typed proxy over it. Object results are read into a
 * new object by the shared callObject, and text and boolean results go through callText and
 * callBool. Stream operations go through callStream, which sends a raw body tagged with
 * StreamClassName and limited by maxStreamBytes. Each failed call surfaces as EServiceCall.
 * Methods that return objects pass ownership by releasing a unique_ptr only after the object was
 * read.
 */
#include "services/client/fs/ifs.h"

#include "services/client/base/contractparts.h"

#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "services/client/fs/tbsfile.h"
#include "services/client/fs/tbsfilelist.h"

#include <memory>

QString FileServiceDataDir = QStringLiteral("S:/zelvo/images");
QString FileServiceURL = QStringLiteral("https://files.zelvo.example/images");

namespace {
// A stream parameter is typed as an Object of class TStream. The proxy leaves its argument
// position as an empty TValue and sends the bytes as the body.
ServiceParam stream(const char* n)
{
    return contractparts::typed(n, WireType::Object, StreamClassName);
}
// Text results marked with the File answer kind. Both DownloadURLText and DownloadFileText use it,
// and the proxy still reads them with callText.
ServiceOperation fileText(const char* name, std::vector<ServiceParam> params)
{
    ServiceOperation o = contractparts::op(name, HttpVerb::Post, std::move(params), WireType::Text);
    o.answer = AnswerKind::File;
    return o;
}
// Shorthand for a POST operation whose result is an object of class cls.
ServiceOperation obj(const char* name, std::vector<ServiceParam> params, const char* cls)
{
    return contractparts::op(name, HttpVerb::Post, std::move(params), WireType::Object, cls);
}
} // namespace

const ServiceContract& iFSContract()
{
    using namespace contractparts;
    // Operations without a verb of their own take the framework's default, POST.
    constexpr HttpVerb Post = HttpVerb::Post;
    // Built on the first call and then shared by every proxy. GetServerDir is the only operation
    // declared with GET. GetDate answers a Float, the numeric date-time form.
    static const ServiceContract c {
        QStringLiteral("iFS"),
        QStringLiteral("{22C97C55-A79D-444B-9DC0-4A7C349EC5B8}"),
        nullptr,
        {
            obj("GetFiles", {text("apath"), text("amask"), boolean("recurse")}, "tbsFileList"),
            obj("CreateTextFile", {text("afile"), text("acontent")}, "tbsFile"),
            obj("UploadfileAUtoName", {stream("astream"), text("aExt")}, "TBsFilePath"),
            obj("GetFolders", {text("apath"), boolean("recurse")}, "tbsFileList"),
            op("GetServerDir", HttpVerb::Get, {}, WireType::Text),
            op("GetPathMap", Post, {}, WireType::Text),
            op("ToURL", Post, {text("apath")}, WireType::Text),
            op("ToPath", Post, {text("aURL")}, WireType::Text),
            op("GetDelim", Post, {}, WireType::Text),
            op("UploadURLText", Post, {text("aURL"), text("acontent")}, WireType::Boolean),
            op("UploadURL", Post, {stream("astream"), text("aURL")}, WireType::Boolean),
            op("DownloadURL", Post, {text("aURL")}, WireType::Object, StreamClassName),
            fileText("DownloadURLText", {text("aURL")}),
            obj("renameURL", {text("aURL"), text("aNewURL")}, "tbsFile"),
            op("DeleteURL", Post, {text("aURL")}, WireType::Boolean),
            obj("GetURL", {text("aURL")}, "tbsFile"),
            obj("getURLDir", {text("aURL"), text("amask"), boolean("recurse")}, "tbsFileList"),
            obj("Createurl", {text("aURL")}, "tbsFile"),
            op("UploadFileText", Post, {text("apath"), text("acontent")}, WireType::Boolean),
            op("Uploadfile", Post, {stream("astream"), text("afile")}, WireType::Boolean),
            op("DownloadFile", Post, {text("apath")}, WireType::Object, StreamClassName),
            fileText("DownloadFileText", {text("apath")}),
            obj("renameFile", {text("apath"), text("aNewPath")}, "tbsFile"),
            op("DeleteFile", Post, {text("apath")}, WireType::Boolean),
            obj("GetFile", {text("apath")}, "tbsFile"),
            obj("getFileDir", {text("apath"), text("amask"), boolean("recurse")}, "tbsFileList"),
            obj("CreateDir", {text("apath")}, "tbsFile"),
            op("GetBoolean", Post, {}, WireType::Boolean),
            op("GetInteger", Post, {}, WireType::Integer),
            op("GetDate", Post, {}, WireType::Float),
            obj("GetItems", {text("apath"), text("amask"), boolean("doDirs"), boolean("doFiles"), boolean("doRecurse")},
                "tbsFileList"),
            obj("GetAll", {text("aPath"), boolean("aNoInfo")}, "tbsFileList"),
            op("GetNames", Post,
               {text("apath"), text("aMask"), boolean("doDirs"), boolean("doFiles"), boolean("doRecurse")},
               WireType::Text),
            op("MyIP", Post, {}, WireType::Text),
        },
    };
    return c;
}

iFSProxy::iFSProxy(txDataConnection* connection) : ServiceProxy(connection, iFSContract())
{}

// The object is made before the call so callObject can fill it. When callObject reports false, a
// reply carrying only the error text is thrown, and the unique_ptr frees the unfilled object. On
// success, release() hands the object to the caller.
template<class T> T* iFSProxy::object(const QString& operation, const QList<TValue>& args) const
{
    std::unique_ptr<T> o(newObject<T>());
    if (!callObject(operation, o.get(), args)) {
        ServiceReply r;
        r.error = QStringLiteral("%1 gave no object").arg(operation);
        throw EServiceCall(r);
    }
    return o.release();
}

QString iFSProxy::GetServerDir() const
{
    return callText(QStringLiteral("GetServerDir"));
}
QString iFSProxy::GetPathMap() const
{
    return callText(QStringLiteral("GetPathMap"));
}
QString iFSProxy::GetDelim() const
{
    return callText(QStringLiteral("GetDelim"));
}

tbsFileList* iFSProxy::GetItems(const QString& apath, const QString& amask, bool doDirs, bool doFiles,
                                bool doRecurse) const
{
    return object<tbsFileList>(QStringLiteral("GetItems"), {apath, amask, doDirs, doFiles, doRecurse});
}

tbsFileList* iFSProxy::GetAll(const QString& aPath, bool aNoInfo) const
{
    return object<tbsFileList>(QStringLiteral("GetAll"), {aPath, aNoInfo});
}

QString iFSProxy::GetNames(const QString& apath, const QString& aMask, bool doDirs, bool doFiles, bool doRecurse) const
{
    return callText(QStringLiteral("GetNames"), {apath, aMask, doDirs, doFiles, doRecurse});
}

tbsFile* iFSProxy::GetFile(const QString& apath) const
{
    return object<tbsFile>(QStringLiteral("GetFile"), {apath});
}

tbsFile* iFSProxy::renameFile(const QString& apath, const QString& aNewPath) const
{
    return object<tbsFile>(QStringLiteral("renameFile"), {apath, aNewPath});
}

bool iFSProxy::DeleteFile(const QString& apath) const
{
    return callBool(QStringLiteral("DeleteFile"), {apath});
}

bool iFSProxy::UploadFileText(const QString& apath, const QString& acontent) const
{
    return callBool(QStringLiteral("UploadFileText"), {apath, acontent});
}

bool iFSProxy::Uploadfile(const QByteArray& astream, const QString& afile) const
{
    // An empty TValue fills the astream position so afile stays second, as in the contract; the
    // bytes themselves go as the raw body.
    const ServiceReply r = callStream(QStringLiteral("Uploadfile"), {TValue(), afile}, astream);
    if (!r.ok)
        throw EServiceCall(r);
    return r.value.toBool(); // the call has checked that it is one
}

TBsFilePath* iFSProxy::UploadfileAUtoName(const QByteArray& astream, const QString& aExt) const
{
    // A stream call gives the raw body, so the object answer is parsed here with xjtoObject
    // instead of callObject.
    const ServiceReply r = callStream(QStringLiteral("UploadfileAUtoName"), {TValue(), aExt}, astream);
    if (!r.ok)
        throw EServiceCall(r);
    std::unique_ptr<TBsFilePath> p(newObject<TBsFilePath>());
    // An answer flagged noObject, or one that does not parse, becomes a failed copy of the reply:
    // ok is cleared and an error is set, and its other fields are kept.
    if (r.noObject || !xjtoObject(QString::fromUtf8(r.body), p.get(), true)) {
        ServiceReply bad = r;
        bad.ok = false;
        bad.error = QStringLiteral("UploadfileAUtoName answered an object that could not be read");
        throw EServiceCall(bad);
    }
    return p.release();
}

QByteArray iFSProxy::DownloadFile(const QString& apath) const
{
    // Without a sink, the whole response body comes back in memory, bounded by maxStreamBytes.
    const ServiceReply r = callStream(QStringLiteral("DownloadFile"), {apath});
    if (!r.ok)
        throw EServiceCall(r);
    return r.body;
}

void iFSProxy::DownloadFile(const QString& apath, QIODevice* into) const
{
    // The empty QByteArray is the request body, which this operation does not use; the response
    // bytes go to into.
    const ServiceReply r = callStream(QStringLiteral("DownloadFile"), {apath}, {}, into);
    if (!r.ok)
        throw EServiceCall(r);
}

QString iFSProxy::DownloadFileText(const QString& apath) const
{
    return callText(QStringLiteral("DownloadFileText"), {apath});
}

ServiceReply iFSProxy::callStream(const QString& operation, const QList<TValue>& args, const QByteArray& body,
                                  QIODevice* sink) const
{
    // RawBody carries the class name, the request bytes, the size limit and the optional sink to
    // the shared call.
    return call(operation, args, RawBody {StreamClassName, body, maxStreamBytes, sink});
}
