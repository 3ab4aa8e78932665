/*
 * Describes the iFS file service as a contract of named operations, each with an HTTP verb, its
 * parameters in order and a result type, and calls them through iFSProxy. Most calls go through
 * the base proxy's helpers: callText, callBool, and callObject wrapped by object<T>, which throws
 * EServiceCall when no object arrives. callStream builds its own request for operations that send
 * or return raw bytes. Stream uploads put the bytes in the body and the other arguments in the
 * query string, while other calls send a JSON object of the arguments. Its reply is handed back,
 * never thrown, and the public methods turn a failed reply into EServiceCall.
 */
#include "services/client/ifs.h"

#include "core/reflect.h"
#include "core/xj.h"
#include "core/xjsonwriter.h"
#include "services/client/tbsfile.h"
#include "services/client/tbsfilelist.h"
#include "services/client/txdataconnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <memory>

// Deployment settings for the file service's data folder and public address; they are plain
// mutable globals, so any code can reassign them.
QString FileServiceDataDir = QStringLiteral("S:/zelvo/images");
QString FileServiceURL = QStringLiteral("https://files.zelvo.example/images");

namespace {
ServiceParam text(const char* n) { return {QString::fromLatin1(n), WireType::Text, {}}; }
ServiceParam boolean(const char* n) { return {QString::fromLatin1(n), WireType::Boolean, {}}; }
// A stream parameter is declared as an Object of class StreamClassName rather than by a value type
// of its own.
ServiceParam stream(const char* n) { return {QString::fromLatin1(n), WireType::Object, StreamClassName}; }

ServiceOperation op(const char* name, HttpVerb verb, std::vector<ServiceParam> params, WireType result,
                    const QString& resultClass = {})
{
    return {QString::fromLatin1(name), verb, std::move(params), result, resultClass};
}
// Shorthand for a POST operation whose result is an object of the named class.
ServiceOperation obj(const char* name, std::vector<ServiceParam> params, const char* cls)
{
    return op(name, HttpVerb::Post, std::move(params), WireType::Object, QString::fromLatin1(cls));
}
} // namespace

// Built once as a function-local static and shared by every proxy. callStream pairs arguments with
// params by position, so each proxy method must pass its arguments in the order listed here.
const ServiceContract& iFSContract()
{
    // Operations without a verb of their own take the framework's default, POST.
    constexpr HttpVerb Post = HttpVerb::Post;
    static const ServiceContract c{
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
            op("DownloadURLText", Post, {text("aURL")}, WireType::Text),
            obj("renameURL", {text("aURL"), text("aNewURL")}, "tbsFile"),
            op("DeleteURL", Post, {text("aURL")}, WireType::Boolean),
            obj("GetURL", {text("aURL")}, "tbsFile"),
            obj("getURLDir", {text("aURL"), text("amask"), boolean("recurse")}, "tbsFileList"),
            obj("Createurl", {text("aURL")}, "tbsFile"),
            op("UploadFileText", Post, {text("apath"), text("acontent")}, WireType::Boolean),
            op("Uploadfile", Post, {stream("astream"), text("afile")}, WireType::Boolean),
            op("DownloadFile", Post, {text("apath")}, WireType::Object, StreamClassName),
            op("DownloadFileText", Post, {text("apath")}, WireType::Text),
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
               {text("apath"), text("aMask"), boolean("doDirs"), boolean("doFiles"), boolean("doRecurse")}, WireType::Text),
            op("MyIP", Post, {}, WireType::Text),
        },
    };
    return c;
}

// The connection goes both to the base proxy, for its call helpers, and to m_conn, which
// callStream uses for the base address and for sending requests.
iFSProxy::iFSProxy(txDataConnection* connection) : ServiceProxy(connection, iFSContract()), m_conn(connection) {}

// The unique_ptr deletes the half-filled object when callObject fails, so nothing leaks before the
// throw. On success ownership passes to the caller. The thrown reply carries only the error text,
// with no status.
template<class T>
T* iFSProxy::object(const QString& operation, const QList<TValue>& args) const
{
    std::unique_ptr<T> o(newObject<T>());
    if (!callObject(operation, o.get(), args)) {
        ServiceReply r;
        r.error = QStringLiteral("%1 gave no object").arg(operation);
        throw EServiceCall(r);
    }
    return o.release();
}

// Parameterless text operations are passed straight to the base class's callText.
QString iFSProxy::GetServerDir() const { return callText(QStringLiteral("GetServerDir")); }
QString iFSProxy::GetPathMap() const { return callText(QStringLiteral("GetPathMap")); }
QString iFSProxy::GetDelim() const { return callText(QStringLiteral("GetDelim")); }

tbsFileList* iFSProxy::GetItems(const QString& apath, const QString& amask, bool doDirs, bool doFiles, bool doRecurse) const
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

bool iFSProxy::DeleteFile(const QString& apath) const { return callBool(QStringLiteral("DeleteFile"), {apath}); }

bool iFSProxy::UploadFileText(const QString& apath, const QString& acontent) const
{
    return callBool(QStringLiteral("UploadFileText"), {apath, acontent});
}

// TValue() fills the slot of the stream parameter so that the two arguments match the two declared
// params. callStream skips that slot and sends astream as the body. A 2xx answer must still hold a
// boolean, such as {"value":true}, or the call throws.
bool iFSProxy::Uploadfile(const QByteArray& astream, const QString& afile) const
{
    const ServiceReply r = callStream(QStringLiteral("Uploadfile"), {TValue(), afile}, astream);
    if (!r.ok)
        throw EServiceCall(r);
    if (!r.value.isBool()) {
        ServiceReply bad = r;
        bad.ok = false;
        bad.error = QStringLiteral("Uploadfile answered a value that is not boolean");
        throw EServiceCall(bad);
    }
    return r.value.toBool();
}

TBsFilePath* iFSProxy::UploadfileAUtoName(const QByteArray& astream, const QString& aExt) const
{
    const ServiceReply r = callStream(QStringLiteral("UploadfileAUtoName"), {TValue(), aExt}, astream);
    if (!r.ok)
        throw EServiceCall(r);
    std::unique_ptr<TBsFilePath> p(newObject<TBsFilePath>());
    // A 204 answer counts as ok in callStream because the result is an object, but here it is a
    // failure, since a path object is required.
    if (r.noObject || !xjtoObject(QString::fromUtf8(r.body), p.get(), true)) {
        ServiceReply bad = r;
        bad.ok = false;
        bad.error = QStringLiteral("UploadfileAUtoName answered an object that could not be read");
        throw EServiceCall(bad);
    }
    return p.release();
}

// The result is declared as a stream, so the body comes back as raw bytes with no JSON decoding. A
// 204 answer yields an empty array.
QByteArray iFSProxy::DownloadFile(const QString& apath) const
{
    const ServiceReply r = callStream(QStringLiteral("DownloadFile"), {apath});
    if (!r.ok)
        throw EServiceCall(r);
    return r.body;
}

QString iFSProxy::DownloadFileText(const QString& apath) const
{
    return callText(QStringLiteral("DownloadFileText"), {apath});
}

// Each failure sets reply.error and returns with ok still false. The checks run in order: the
// operation exists, an address exists, and the argument count matches.
ServiceReply iFSProxy::callStream(const QString& operation, const QList<TValue>& args, const QByteArray& body) const
{
    ServiceReply reply;
    const ServiceOperation* o = contract().operation(operation);
    if (!o) {
        reply.error = QStringLiteral("iFS has no operation %1").arg(operation);
        return reply;
    }
    if (!m_conn || m_conn->baseAddress().isEmpty()) {
        reply.error = QStringLiteral("No service address for %1").arg(operation);
        return reply;
    }
    // For example, DownloadFile declares one param, so args must be {apath}; passing {} is refused
    // here before anything is sent.
    if (args.size() != qsizetype(o->params.size())) {
        reply.error = QStringLiteral("%1 takes %2 arguments, %3 given").arg(operation).arg(o->params.size()).arg(args.size());
        return reply;
    }
    // One stream parameter switches the whole request to query-string encoding.
    bool hasStream = false;
    for (const ServiceParam& p : o->params)
        hasStream = hasStream || isStream(p);

    HttpRequest request;
    request.method = "POST";
    // Caps the answer's body at maxStreamBytes, which bounds downloads.
    request.maxBodyBytes = maxStreamBytes;
    QByteArray query;
    QByteArray json;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const ServiceParam& p = o->params[size_t(i)];
        if (isStream(p))
            continue;
        QByteArray value;
        switch (p.type) {
        case WireType::Boolean: value = args[i].toBool() ? "true" : "false"; break;
        case WireType::Integer:
        case WireType::Int64: value = QByteArray::number(args[i].toInt64()); break;
        // In query mode the text goes as raw UTF-8 and is percent-encoded below. In JSON mode it
        // is escaped and quoted.
        case WireType::Text: value = hasStream ? args[i].toString().toUtf8() : '"' + XJSONWriter::EscapeString(args[i].toString()) + '"'; break;
        // Any other parameter type ends the call with an error, whichever encoding is in use.
        default:
            reply.error = QStringLiteral("Argument %1 cannot go with a stream").arg(p.name);
            return reply;
        }
        // For example, Uploadfile with afile "a b.png" gives the query "afile=a%20b.png", while
        // the stream bytes form the body.
        if (hasStream)
            query += (query.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(p.name) + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
        else
            json += (json.isEmpty() ? "{" : ",") + ('"' + XJSONWriter::EscapeString(p.name) + "\":") + value;
    }
    if (hasStream) {
        request.body = body;
        request.headers.append(HttpHeader("Content-Type", "application/octet-stream"));
    } else {
        // Operations without arguments, such as GetDelim, still send an empty JSON object "{}".
        request.body = json.isEmpty() ? QByteArray("{}") : json + '}';
        request.headers.append(HttpHeader("Content-Type", "application/json; charset=utf-8"));
    }
    // The address is the connection's base address, then the contract's route for the operation,
    // then "?query" when there is one.
    request.url = m_conn->baseAddress() + contract().route(*o) + (query.isEmpty() ? QString() : u'?' + QString::fromLatin1(query));

    const HttpResponse response = m_conn->Execute(request);
    // Status stays 0 when no answer arrived at all, which tells a silent service apart from an
    // HTTP error.
    reply.status = response.received ? response.status : 0;
    // This covers transport failures; the connection's own error text is passed on.
    if (!response.ok()) {
        reply.error = response.error;
        return reply;
    }
    // For a non-2xx answer, the code and message are taken from a body shaped like
    // {"error":{"code":...,"message":...}}. A body that is not JSON yields an empty object, which
    // leaves both empty.
    if (response.status < 200 || response.status >= 300) {
        reply.error = m_conn->Error;
        const QJsonObject e = QJsonDocument::fromJson(response.body).object().value(QLatin1String("error")).toObject();
        reply.serviceCode = e.value(QLatin1String("code")).toVariant().toString();
        reply.serviceMessage = e.value(QLatin1String("message")).toString();
        return reply;
    }
    // A 204 answer is ok only for object and None results. A text, boolean or number result with
    // 204 leaves ok false and no error text.
    if (response.status == 204) {
        reply.noObject = true;
        reply.ok = o->result == WireType::Object || o->result == WireType::None;
        return reply;
    }
    // Object and stream bodies are handed back unparsed for the caller to read. Scalar results
    // must come wrapped as {"value":...}, and a None result leaves value unset.
    if (isStreamResult(*o) || o->result == WireType::Object) {
        reply.body = response.body;
    } else if (o->result != WireType::None) {
        const QJsonObject v = QJsonDocument::fromJson(response.body).object();
        if (!v.contains(QLatin1String("value"))) {
            reply.error = QStringLiteral("%1 answered without {\"value\":...}").arg(operation);
            return reply;
        }
        reply.value = v.value(QLatin1String("value"));
    }
    reply.ok = true;
    return reply;
}
