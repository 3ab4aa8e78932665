/*
 * Reads service requests and writes service answers in the shape the client proxy expects.
 * wireOperation picks the operation from the last two path segments. wireArguments then checks the
 * HTTP method and turns the query string (GET) or the JSON body (other verbs) into a JSON object
 * keyed by parameter name, refusing any missing or ill-typed argument with 400. The answer helpers
 * wrap a scalar in {"value":...}, pass an object's JSON through or give 204 for none, and wrap a
 * failure in a 500 error object.
 */
#include "services/client/base/servicewire.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <optional>

namespace {
bool whole(double d)
{
    // isfinite rules out infinities and NaN before the floor test: 3.0 passes, 3.5 fails.
    return std::isfinite(d) && std::floor(d) == d;
}

// A number the parameter's kind holds: finite, and for integers whole and within the kind's
// range (a 32-bit integer, or a 64-bit one as exactly as a double carries it).
bool numberFits(WireType type, double d)
{
    switch (type) {
    case WireType::Float:
        return std::isfinite(d);
    case WireType::Integer:
        return whole(d) && d >= -2147483648.0 && d <= 2147483647.0;
    case WireType::Int64:
        // 9223372036854775807 has no exact double, so the upper bound is 2^63 and exclusive; -2^63
        // is exact and so is inclusive.
        return whole(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
    default:
        return false;
    }
}

// A query text as the parameter's kind; nullopt when it is not one.
std::optional<QJsonValue> fromQuery(const ServiceParam& p, const QString& text)
{
    switch (p.type) {
    // Only lowercase "true" or "false" is a Boolean; "1" or "True" gives nullopt.
    case WireType::Boolean:
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            return QJsonValue(text == QLatin1String("true"));
        return std::nullopt;
    case WireType::Integer:
    case WireType::Int64:
    case WireType::Float: {
        // Query numbers get the same range check as a JSON body: "12" fits Integer, but "12.5" and
        // "3000000000" do not.
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok || !numberFits(p.type, d))
            return std::nullopt;
        return QJsonValue(d);
    }
    case WireType::Text:
        return QJsonValue(text);
    default:
        return std::nullopt; // objects never travel in a query
    }
}

bool fits(const ServiceParam& p, const QJsonValue& v)
{
    switch (p.type) {
    case WireType::Boolean:
        return v.isBool();
    case WireType::Integer:
    case WireType::Int64:
    case WireType::Float:
        return v.isDouble() && numberFits(p.type, v.toDouble());
    case WireType::Text:
        return v.isString();
    case WireType::Object:
        // An Object parameter also accepts null. A member absent from the body reads as undefined,
        // which no case accepts, so it counts as missing.
        return v.isObject() || v.isNull();
    default:
        return false;
    }
}
} // namespace

const ServiceOperation* wireOperation(const ServiceContract& contract, const QByteArray& path, bool* serviceMatches)
{
    const QList<QByteArray> segments = path.split('/');
    // Example: "/api/Orders/List" splits into "", "api", "Orders" and "List", and the next-to-last
    // segment is the service. "Orders/List" has only two segments and never matches.
    const bool matches = segments.size() >= 3 &&
        contract.serviceName().compare(QString::fromUtf8(segments[segments.size() - 2]), Qt::CaseInsensitive) == 0;
    // The flag is written even when no operation is found, so a caller can tell another service
    // (false) from an unknown operation (true with nullptr).
    if (serviceMatches)
        *serviceMatches = matches;
    if (!matches)
        return nullptr;
    // Only the operation segment is percent-decoded; the service segment is compared as raw UTF-8.
    const QString operation = QString::fromUtf8(QByteArray::fromPercentEncoding(segments.last()));
    const ServiceOperation* found = nullptr;
    // Own operations before the base's, as the contract looks them up.
    for (const ServiceOperation* op : contract.allOperations())
        if (op->name.compare(operation, Qt::CaseInsensitive) == 0)
            found = op;
    return found;
}

namespace {
// A query without percent escapes reads as it stands: its items are split here, as QUrlQuery
// would split them, without making one.
bool plainQuery(QByteArrayView query)
{
    for (const char c : query)
        if (c == '%' || static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

// The first item named key: its value (null without "="), or nullopt when there is none.
std::optional<QString> plainQueryItem(QByteArrayView query, QStringView key)
{
    while (true) {
        const qsizetype amp = query.indexOf('&');
        const QByteArrayView item = amp < 0 ? query : query.first(amp);
        const qsizetype eq = item.indexOf('=');
        const QByteArrayView name = eq < 0 ? item : item.first(eq);
        if (QLatin1StringView(name) == key)
            return eq < 0 ? QString() : QString::fromLatin1(item.sliced(eq + 1));
        if (amp < 0)
            return std::nullopt;
        query = query.sliced(amp + 1);
    }
}
} // namespace

WireArguments wireArguments(const ServiceOperation& op, const QByteArray& method, const QByteArray& query,
                            const QByteArray& body)
{
    WireArguments r;
    // The method must equal the verb's name exactly, case included.
    if (httpVerbName(op.verb) != QLatin1StringView(method)) {
        r.status = 405;
        return r;
    }
    if (op.verb == HttpVerb::Get) {
        if (plainQuery(query)) {
            for (const ServiceParam& p : op.params) {
                const std::optional<QString> text = plainQueryItem(query, p.name);
                const std::optional<QJsonValue> v = text ? fromQuery(p, *text) : std::nullopt;
                if (!v) {
                    // Every path stops at the first missing or unreadable parameter and clears
                    // args, so a 400 never carries partial arguments.
                    r.status = 400;
                    r.args = {};
                    return r;
                }
                r.args.insert(p.name, *v);
            }
            return r;
        }
        const QUrlQuery q(QString::fromUtf8(query));
        for (const ServiceParam& p : op.params) {
            const std::optional<QJsonValue> v =
                q.hasQueryItem(p.name) ? fromQuery(p, q.queryItemValue(p.name, QUrl::FullyDecoded)) : std::nullopt;
            if (!v) {
                r.status = 400;
                r.args = {};
                return r;
            }
            r.args.insert(p.name, *v);
        }
        return r;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    // An empty body does not parse, so a call with no parameters still needs "{}" as its body.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        r.status = 400;
        return r;
    }
    for (const ServiceParam& p : op.params) {
        // Members of the body that no parameter names are ignored.
        const QJsonValue v = doc.object().value(p.name);
        if (!fits(p, v)) {
            r.status = 400;
            r.args = {};
            return r;
        }
        r.args.insert(p.name, v);
    }
    return r;
}

WireAnswer wireValue(const QJsonValue& value)
{
    // Scalars printed here as the JSON writer prints them, without making a document.
    const auto wrap = [](QByteArrayView v) {
        QByteArray body;
        // Ten bytes is the fixed text around the scalar: {"value": is nine bytes, plus the closing
        // brace.
        body.reserve(10 + v.size());
        body.append("{\"value\":").append(v).append('}');
        return WireAnswer {200, body};
    };
    switch (value.type()) {
    case QJsonValue::Null:
        return wrap("null");
    case QJsonValue::Bool:
        return wrap(value.toBool() ? "true" : "false");
    case QJsonValue::Double: {
        const QCborValue c = QCborValue::fromJsonValue(value);
        // QCborValue holds a whole number within qint64 as an integer, so 3.0 is written as 3.
        if (c.isInteger())
            return wrap(QByteArray::number(c.toInteger()));
        const double d = c.toDouble();
        // Other numbers get the shortest text that reads back to the same double, for example 0.1.
        // Infinities and NaN have no JSON form and become null.
        return wrap(std::isfinite(d) ? QByteArray::number(d, 'g', QLocale::FloatingPointShortest)
                                     : QByteArrayLiteral("null"));
    }
    default:
        // Texts, arrays and objects go through the JSON writer, which does their escaping.
        return {200, QJsonDocument(QJsonObject {{QStringLiteral("value"), value}}).toJson(QJsonDocument::Compact)};
    }
}

WireAnswer wireObject(const QByteArray& json)
{
    // An empty text means the service has no object, answered as 204 with no body.
    if (json.isEmpty())
        return {204, {}};
    return {200, json};
}

WireAnswer wireFailure(int code, const QString& message)
{
    const QJsonObject e {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    return {500, QJsonDocument(QJsonObject {{QStringLiteral("error"), e}}).toJson(QJsonDocument::Compact)};
}
