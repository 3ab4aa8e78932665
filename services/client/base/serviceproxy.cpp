/*
 * Turns a call, named by operation with an argument list, into an HTTP request shaped by a
 * ServiceContract. It sends the request through txDataConnection::Execute and reads the answer
 * into a ServiceReply. send() works in a fixed order: it checks the operation and arguments,
 * builds the request, runs it, checks the answer against the per-kind caps on bytes, elements and
 * scalars, checks the step's deadline, and only then reads the result. The typed call* helpers
 * check the result type the contract declares and throw EServiceCall on any failure. A RawBody
 * lets one object parameter or result travel as raw bytes instead of JSON.
 */
#include "services/client/base/serviceproxy.h"

#include "core/boundedtext.h"
#include "core/guardedvalue.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/reflection/object.h"
#include "core/persistence/xj.h"
#include "core/json/xjsonwriter.h"
#include "services/client/base/txdataconnection.h"
#include "services/client/ws/txwsconnectinfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

namespace {
// Read once per request through serviceAnswerCaps, so a new setting applies from the next call on.
GuardedValue<ServiceAnswerCaps> g_caps;

// The plural noun for the over-cap message; Value, and any kind not listed, reads "answers".
QString kindName(AnswerKind kind)
{
    switch (kind) {
    case AnswerKind::Table:
        return QStringLiteral("tables");
    case AnswerKind::File:
        return QStringLiteral("file texts");
    case AnswerKind::Value:
        break;
    }
    return QStringLiteral("answers");
}

// A reply that never reached the network: only its error text is set by this function.
ServiceReply refused(const QString& why)
{
    ServiceReply r;
    r.error = why;
    return r;
}

// The argument as query text, or as JSON; false with the reason when it does not fit.
bool argumentText(const ServiceParam& p, const TValue& v, bool json, QByteArray* out, QString* why)
{
    // Booleans and integers are spelled the same in query and JSON, e.g. an Int64 of -7 becomes
    // "-7"; text is quoted and escaped only for JSON, since request() percent-encodes query text
    // itself.
    switch (p.type) {
    case WireType::Boolean:
        *out = v.toBool() ? "true" : "false";
        return true;
    case WireType::Integer:
    case WireType::Int64:
        *out = QByteArray::number(v.toInt64());
        return true;
    case WireType::Float: {
        const double d = v.toFloat();
        // JSON has no spelling for NaN or infinity, so such a value is refused rather than sent.
        if (!std::isfinite(d)) {
            *why = QStringLiteral("Argument %1 is not a finite number").arg(p.name);
            return false;
        }
        *out = XJSONWriter::FloatToText(d);
        return true;
    }
    case WireType::Text:
        *out = json ? '"' + XJSONWriter::EscapeString(v.toString()) + '"' : v.toString().toUtf8();
        return true;
    case WireType::Object: {
        // An object exists only in a JSON body; a null object is sent as JSON null, and empty
        // output from xj counts as a failure.
        if (!json) {
            *why = QStringLiteral("Argument %1 is an object and cannot go in a query").arg(p.name);
            return false;
        }
        TObject* o = v.toObject();
        *out = o ? xj(o, true).toUtf8() : QByteArray("null");
        if (out->isEmpty()) {
            *why = QStringLiteral("Argument %1 could not be written").arg(p.name);
            return false;
        }
        return true;
    }
    // These kinds describe results only, so a parameter declared with one is refused.
    case WireType::Variant:
    case WireType::List:
    case WireType::None:
        break;
    }
    *why = QStringLiteral("Argument %1 has no wire type").arg(p.name);
    return false;
}

// Lets one template scan a QByteArray's bytes and a QString's UTF-16 units; a byte is widened as
// unsigned so bytes of 0x80 and up stay positive.
char16_t answerCodeUnit(char c)
{
    return char16_t(uchar(c));
}
char16_t answerCodeUnit(QChar c)
{
    return c.unicode();
}

// What an answer holds: its JSON objects and arrays (elements) and its scalars (texts, numbers,
// true, false, null; a member's name is none, as its value counts).
struct AnswerCount {
    qint64 elements = 0;
    qint64 scalars = 0;
};

// The elements and scalars of `text`, counted until one of them passes its cap (`caps` gives
// both); the text need not be valid JSON.
template<class Char> AnswerCount answerCountUpTo(const Char* text, qsizetype size, const AnswerCount& caps)
{
    // Example: {"a":1,"b":"x"} gives 1 element, and 2 scalars once both names are uncounted at
    // their colons.
    AnswerCount found;
    bool inText = false;
    bool inWord = false; // a number, true, false or null
    bool afterText = false; // the last token was a text: a ':' next makes it a member's name
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = answerCodeUnit(text[i]);
        if (inText) {
            // A backslash skips the next unit, so an escaped quote does not end the text.
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inText = false;
            continue;
        }
        switch (c) {
        case u'"':
            inText = afterText = true;
            inWord = false;
            ++found.scalars;
            break;
        case u':':
            // The text just closed was a member's name, not a value, so it stops counting.
            if (afterText)
                --found.scalars;
            inWord = afterText = false;
            break;
        case u'{':
        case u'[':
            ++found.elements;
            inWord = afterText = false;
            break;
        case u'}':
        case u']':
        case u',':
            inWord = afterText = false;
            break;
        case u' ':
        case u'\t':
        case u'\n':
        case u'\r':
            inWord = false;
            break;
        default:
            // Only a word's first character counts, so "true" or "-12.5" is one scalar; any stray
            // character outside a text starts a word too.
            if (!inWord)
                ++found.scalars;
            inWord = true;
            afterText = false;
            break;
        }
        // A text just read may still turn out to be a member's name.
        if (found.elements > caps.elements || found.scalars - (afterText ? 1 : 0) > caps.scalars)
            break;
    }
    // Scanning stops once a count is past its cap, which is enough for withinCounts to refuse, so
    // a long answer over its cap is not read to its end.
    return found;
}

AnswerCount answerCaps(AnswerKind kind)
{
    const ServiceAnswerCaps caps = serviceAnswerCaps();
    // Takes one snapshot of the caps, so both limits come from the same setting.
    return {caps.elementsForKind(kind), caps.scalarsForKind(kind)};
}

bool valueFits(const QJsonValue& v, WireType t)
{
    // QJsonValue keeps every number as a double, so an integer is any whole double: 3.0 fits, 3.5
    // does not. Object, List and None are not checked here.
    switch (t) {
    case WireType::Boolean:
        return v.isBool();
    case WireType::Integer:
    case WireType::Int64:
        return v.isDouble() && std::floor(v.toDouble()) == v.toDouble();
    case WireType::Float:
        return v.isDouble();
    case WireType::Text:
        return v.isString();
    case WireType::Variant:
        return v.isBool() || v.isDouble() || v.isString() || v.isNull();
    default:
        return true;
    }
}
} // namespace

qint64 ServiceAnswerCaps::forKind(AnswerKind kind) const
{
    // Value, and any kind not listed, uses the value caps; the two functions below choose the same
    // way.
    switch (kind) {
    case AnswerKind::Table:
        return tableBytes;
    case AnswerKind::File:
        return fileBytes;
    case AnswerKind::Value:
        break;
    }
    return valueBytes;
}

qint64 ServiceAnswerCaps::elementsForKind(AnswerKind kind) const
{
    switch (kind) {
    case AnswerKind::Table:
        return tableElements;
    case AnswerKind::File:
        return fileElements;
    case AnswerKind::Value:
        break;
    }
    return valueElements;
}

qint64 ServiceAnswerCaps::scalarsForKind(AnswerKind kind) const
{
    switch (kind) {
    case AnswerKind::Table:
        return tableScalars;
    case AnswerKind::File:
        return fileScalars;
    case AnswerKind::Value:
        break;
    }
    return valueScalars;
}

ServiceAnswerCaps serviceAnswerCaps()
{
    return g_caps.get();
}

void setServiceAnswerCaps(const ServiceAnswerCaps& caps)
{
    // Any cap at zero or below becomes 1, so no cap is ever below 1; the whole set is replaced in
    // one step.
    ServiceAnswerCaps c = caps;
    c.valueBytes = qMax<qint64>(1, c.valueBytes);
    c.tableBytes = qMax<qint64>(1, c.tableBytes);
    c.fileBytes = qMax<qint64>(1, c.fileBytes);
    c.valueElements = qMax<qint64>(1, c.valueElements);
    c.tableElements = qMax<qint64>(1, c.tableElements);
    c.fileElements = qMax<qint64>(1, c.fileElements);
    c.valueScalars = qMax<qint64>(1, c.valueScalars);
    c.tableScalars = qMax<qint64>(1, c.tableScalars);
    c.fileScalars = qMax<qint64>(1, c.fileScalars);
    g_caps.set(c);
}

// what() carries the reply's error text; the whole reply is kept for its status and the service's
// code and message.
EServiceCall::EServiceCall(const ServiceReply& r) : std::runtime_error(r.error.toStdString()), reply(r)
{}

ServiceProxy::ServiceProxy(txDataConnection* connection, const ServiceContract& contract)
    : m_connection(connection), m_contract(contract)
{}

ServiceReply ServiceProxy::call(const QString& operation, const QList<TValue>& args) const
{
    return send(operation, args, nullptr);
}

ServiceReply ServiceProxy::call(const QString& operation, const QList<TValue>& args, const RawBody& raw) const
{
    return send(operation, args, &raw);
}

// A parameter or result travels raw only when it is an Object of exactly the raw body's className;
// without a RawBody nothing does.
bool ServiceProxy::isRaw(const RawBody* raw, WireType type, const QString& className)
{
    return raw && type == WireType::Object && className == raw->className;
}

ServiceReply ServiceProxy::send(const QString& operation, const QList<TValue>& args, const RawBody* raw) const
{
    const ServiceOperation* op = m_contract.operation(operation);
    // An unknown operation, a missing base address and a wrong argument count are each refused
    // before anything is sent.
    if (!op)
        return refused(QStringLiteral("%1 has no operation %2").arg(m_contract.name, operation));
    if (!m_connection || m_connection->baseAddress().isEmpty())
        return refused(QStringLiteral("No service address for %1").arg(operation));
    if (args.size() != qsizetype(op->params.size()))
        return refused(
            QStringLiteral("%1 takes %2 arguments, %3 given").arg(operation).arg(op->params.size()).arg(args.size()));

    HttpRequest req;
    QString why;
    if (!request(*op, args, raw, &req, &why))
        return refused(why);
    const HttpResponse response = m_connection->Execute(req);
    ServiceReply reply;
    // Status 0 means no answer arrived at all.
    reply.status = response.received ? response.status : 0;
    // Caps are checked before ok(), so an oversized body is refused with the cap message rather
    // than a transport error; a raw result is never counted.
    if (!withinCaps(*op, response, req.maxBodyBytes, isRaw(raw, op->result, op->resultClass), reply))
        return reply;
    if (!response.ok()) {
        reply.error = response.error;
        return reply;
    }
    // Reading an answer is part of the step that asked for it: one that came as the step's
    // time ran out is not read.
    if (HttpThreadDeadline::current().hasExpired()) {
        reply.error =
            QStringLiteral("%1 answered after the time for this step was up; the answer is not read").arg(operation);
        return reply;
    }
    readResult(*op, response, reply);
    return reply;
}

bool ServiceProxy::request(const ServiceOperation& op, const QList<TValue>& args, const RawBody* raw, HttpRequest* out,
                           QString* why) const
{
    // One raw parameter takes the whole request body, so every other argument then goes in the
    // query, even for a POST.
    bool rawParam = false;
    for (const ServiceParam& p : op.params)
        rawParam = rawParam || isRaw(raw, p.type, p.className);
    const bool rawResult = isRaw(raw, op.result, op.resultClass);
    const bool inQuery = op.verb == HttpVerb::Get || rawParam;

    HttpRequest& request = *out;
    request.method = httpVerbName(op.verb).toLatin1();
    // A raw result is capped by the RawBody's own maxBytes, everything else by the byte cap for
    // the operation's answer kind.
    request.maxBodyBytes = rawResult ? raw->maxBytes : serviceAnswerCaps().forKind(op.answer);
    QByteArray query;
    QByteArray body;
    // send() has already checked that args and params have the same length, so the indexing stays
    // in range.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const ServiceParam& p = op.params[size_t(i)];
        if (isRaw(raw, p.type, p.className))
            continue;
        QByteArray text;
        if (!argumentText(p, args[i], !inQuery, &text, why))
            return false;
        if (inQuery) {
            // E.g. Text "x y" and Integer 3 for params a and n give "a=x%20y&n=3".
            query += (query.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(p.name) + '=' +
                QUrl::toPercentEncoding(QString::fromUtf8(text));
        } else {
            // The same arguments in a body build {"a":"x y","n":3; the closing brace is added
            // below.
            body += (body.isEmpty() ? "{" : ",") + ('"' + XJSONWriter::EscapeString(p.name) + "\":") + text;
        }
    }
    if (rawParam) {
        request.body = raw->request;
        request.headers.append(HttpHeader("Content-Type", "application/octet-stream"));
    } else if (op.verb == HttpVerb::Post) {
        // A POST with no JSON arguments still sends the empty object "{}".
        request.body = body.isEmpty() ? QByteArray("{}") : body + '}';
        request.headers.append(HttpHeader("Content-Type", "application/json; charset=utf-8"));
    }
    if (!rawResult)
        request.headers.append(HttpHeader("Accept", "application/json"));
    else
        request.bodySink = raw->sink;
    // E.g. base + "/XService/HasWS", with "?" and the query only when there is one.
    request.url = m_connection->baseAddress() + m_contract.route(op) +
        (query.isEmpty() ? QString() : u'?' + QString::fromLatin1(query));
    return true;
}

void ServiceProxy::refuseOverCap(const ServiceOperation& op, const QString& what, qint64 cap, ServiceReply& reply) const
{
    // E.g. "GetRows answered more than 1000 scalars, the cap for tables; the answer is refused".
    // It is also logged as an error under the service's name.
    reply.error = QStringLiteral("%1 answered more than %2 %3, the cap for %4; the answer is refused")
                      .arg(op.name)
                      .arg(cap)
                      .arg(what, kindName(op.answer));
    m_connection->vyrn().error(m_contract.serviceName(), reply.error);
}

bool ServiceProxy::withinCaps(const ServiceOperation& op, const HttpResponse& response, qint64 maxBodyBytes,
                              bool rawResult, ServiceReply& reply) const
{
    // tooLarge means the transport stopped at maxBodyBytes; this is checked even on a failed
    // status.
    if (response.tooLarge) {
        refuseOverCap(op, QStringLiteral("bytes"), maxBodyBytes, reply);
        return false;
    }
    if (!response.ok() || rawResult)
        return true;
    const AnswerCount found = answerCountUpTo(response.body.constData(), response.body.size(), answerCaps(op.answer));
    return withinCounts(op, found.elements, found.scalars, reply);
}

bool ServiceProxy::withinCounts(const ServiceOperation& op, qint64 elements, qint64 scalars, ServiceReply& reply) const
{
    const AnswerCount most = answerCaps(op.answer);
    // Elements are checked before scalars, so an answer over both caps is reported by its
    // elements.
    if (elements > most.elements) {
        refuseOverCap(op, QStringLiteral("elements"), most.elements, reply);
        return false;
    }
    if (scalars > most.scalars) {
        refuseOverCap(op, QStringLiteral("scalars"), most.scalars, reply);
        return false;
    }
    return true;
}

void ServiceProxy::readResult(const ServiceOperation& op, const HttpResponse& response, ServiceReply& reply) const
{
    // Any status outside 2xx is a failure: the connection's Error becomes the reply's error, and
    // the service's own code and message are taken from {"error":{...}} when the body has them.
    if (response.status < 200 || response.status >= 300) {
        reply.error = m_connection->Error;
        const QJsonDocument doc = QJsonDocument::fromJson(response.body);
        const QJsonObject e = doc.object().value(QLatin1String("error")).toObject();
        reply.serviceCode = boundedText(e.value(QLatin1String("code")).toVariant().toString());
        reply.serviceMessage = boundedText(e.value(QLatin1String("message")).toString());
        return;
    }
    if (response.status == 204) {
        reply.noObject = true;
        // An empty answer is acceptable only where a result may be absent: an object, a list or no
        // result.
        reply.ok = op.result == WireType::Object || op.result == WireType::List || op.result == WireType::None;
        if (!reply.ok)
            reply.error = QStringLiteral("%1 answered without a value").arg(op.name);
        return;
    }
    if (op.result == WireType::Object || op.result == WireType::List) {
        // An object or list body is kept as it came, for callObject or callList to parse.
        reply.body = response.body;
    } else if (op.result != WireType::None) {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(response.body, &pe);
        const QJsonObject o = doc.object();
        if (pe.error != QJsonParseError::NoError || !o.contains(QLatin1String("value"))) {
            reply.error = QStringLiteral("%1 answered without {\"value\":...}").arg(op.name);
            return;
        }
        reply.value = o.value(QLatin1String("value"));
        if (!valueFits(reply.value, op.result)) {
            reply.error = QStringLiteral("%1 answered a value that is not %2").arg(op.name, wireTypeName(op.result));
            return;
        }
        if (op.answer == AnswerKind::Table && reply.value.isString()) {
            // The rows' text becomes the caller's objects.
            const QString rows = reply.value.toString();
            const AnswerCount found = answerCountUpTo(rows.constData(), rows.size(), answerCaps(op.answer));
            if (!withinCounts(op, found.elements, found.scalars, reply)) {
                reply.value = QJsonValue();
                return;
            }
        }
    }
    reply.ok = true;
}

ServiceReply ServiceProxy::checked(const QString& operation, const QList<TValue>& args, WireType want) const
{
    const ServiceOperation* op = m_contract.operation(operation);
    // A declared result type that differs from the one asked for throws before any request; an
    // unknown operation goes on to call(), whose refusal is thrown too.
    if (op && op->result != want)
        throw EServiceCall(refused(
            QStringLiteral("%1 gives %2, not %3").arg(operation, wireTypeName(op->result), wireTypeName(want))));
    ServiceReply r = call(operation, args);
    if (!r.ok)
        throw EServiceCall(r);
    return r;
}

bool ServiceProxy::callBool(const QString& operation, const QList<TValue>& args) const
{
    return checked(operation, args, WireType::Boolean).value.toBool();
}

qint64 ServiceProxy::callInt(const QString& operation, const QList<TValue>& args) const
{
    const ServiceOperation* op = m_contract.operation(operation);
    // Int64 is asked for only when the contract declares it; otherwise the operation must give
    // Integer.
    const WireType t = op && op->result == WireType::Int64 ? WireType::Int64 : WireType::Integer;
    return checked(operation, args, t).value.toInteger();
}

double ServiceProxy::callFloat(const QString& operation, const QList<TValue>& args) const
{
    return checked(operation, args, WireType::Float).value.toDouble();
}

QString ServiceProxy::callText(const QString& operation, const QList<TValue>& args) const
{
    return checked(operation, args, WireType::Text).value.toString();
}

QVariant ServiceProxy::callVariant(const QString& operation, const QList<TValue>& args) const
{
    const QJsonValue v = checked(operation, args, WireType::Variant).value;
    // JSON null comes back as a QVariant holding nullptr, so the caller can tell "no result" from
    // an empty text.
    if (v.isNull())
        return QVariant::fromValue(nullptr);
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString();
    // 9007199254740992 is 2^53: 42.0 becomes qint64 42, while 2.5, or a whole number past 2^53,
    // stays a double.
    const double d = v.toDouble();
    // A whole number that an integer holds exactly comes back as one (an integer column's value).
    if (std::floor(d) == d && std::fabs(d) <= 9007199254740992.0)
        return qint64(d);
    return d;
}

void ServiceProxy::callVoid(const QString& operation, const QList<TValue>& args) const
{
    // Throws if the operation is not declared with no result, or if the call fails.
    checked(operation, args, WireType::None);
}

bool ServiceProxy::callObject(const QString& operation, TObject* into, const QList<TValue>& args) const
{
    const ServiceReply r = checked(operation, args, WireType::Object);
    // A 204 answer means no object: false, with `into` untouched.
    if (r.noObject)
        return false;
    // A null target or an unreadable body throws a copy of the reply with ok cleared.
    if (!into || !xjtoObject(QString::fromUtf8(r.body), into, true)) {
        ServiceReply bad = r;
        bad.ok = false;
        bad.error = QStringLiteral("%1 answered an object that could not be read").arg(operation);
        throw EServiceCall(bad);
    }
    return true;
}

bool ServiceProxy::callList(const QString& operation, TObject* into, const QList<TValue>& args) const
{
    const ServiceReply r = checked(operation, args, WireType::List);
    if (r.noObject)
        return false;
    // The body must begin with '[' after trimming, so a single object is not read as a list.
    if (!into || !r.body.trimmed().startsWith('[') || !xjtoObject(QString::fromUtf8(r.body), into, true)) {
        ServiceReply bad = r;
        bad.ok = false;
        bad.error = QStringLiteral("%1 answered a list that could not be read").arg(operation);
        throw EServiceCall(bad);
    }
    return true;
}

// Builds a proxy for iXService or for any contract whose base is iXService.
iXServiceProxy::iXServiceProxy(txDataConnection* connection, const ServiceContract& contract)
    : ServiceProxy(connection, contract)
{}

// Throws EServiceCall when the call fails or the contract does not give a Boolean.
bool iXServiceProxy::HasWS() const
{
    return callBool(QStringLiteral("HasWS"));
}

// False when the service answered 204; throws when the call fails or the object cannot be read
// into `info`.
bool iXServiceProxy::WSConnectInfo(txWSConnectInfo& info) const
{
    return callObject(QStringLiteral("WSConnectInfo"), &info);
}
