#include "services/client/base/servicewire.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <optional>

namespace {
bool whole(double d) { return std::isfinite(d) && std::floor(d) == d; }

// A query text as the parameter's kind; nullopt when it is not one.
std::optional<QJsonValue> fromQuery(const ServiceParam& p, const QString& text)
{
    switch (p.type) {
    case WireType::Boolean:
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            return QJsonValue(text == QLatin1String("true"));
        return std::nullopt;
    case WireType::Integer:
    case WireType::Int64:
    case WireType::Float: {
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok || (p.type != WireType::Float && !whole(d)))
            return std::nullopt;
        return QJsonValue(d);
    }
    case WireType::Text: return QJsonValue(text);
    default: return std::nullopt; // objects never travel in a query
    }
}

bool fits(const ServiceParam& p, const QJsonValue& v)
{
    switch (p.type) {
    case WireType::Boolean: return v.isBool();
    case WireType::Integer:
    case WireType::Int64: return v.isDouble() && whole(v.toDouble());
    case WireType::Float: return v.isDouble();
    case WireType::Text: return v.isString();
    case WireType::Object: return v.isObject() || v.isNull();
    default: return false;
    }
}
} // namespace

const ServiceOperation* wireOperation(const ServiceContract& contract, const QByteArray& path, bool* serviceMatches)
{
    const QList<QByteArray> segments = path.split('/');
    const bool matches = segments.size() >= 3
                         && contract.serviceName().compare(QString::fromUtf8(segments[segments.size() - 2]), Qt::CaseInsensitive) == 0;
    if (serviceMatches)
        *serviceMatches = matches;
    if (!matches)
        return nullptr;
    const QString operation = QString::fromUtf8(QByteArray::fromPercentEncoding(segments.last()));
    const ServiceOperation* found = nullptr;
    // Own operations before the base's, as the contract looks them up.
    for (const ServiceOperation* op : contract.allOperations())
        if (op->name.compare(operation, Qt::CaseInsensitive) == 0)
            found = op;
    return found;
}

WireArguments wireArguments(const ServiceOperation& op, const QByteArray& method, const QByteArray& query, const QByteArray& body)
{
    WireArguments r;
    if (method != httpVerbName(op.verb).toLatin1()) {
        r.status = 405;
        return r;
    }
    if (op.verb == HttpVerb::Get) {
        const QUrlQuery q(QString::fromUtf8(query));
        for (const ServiceParam& p : op.params) {
            const std::optional<QJsonValue> v =
                q.hasQueryItem(p.name) ? fromQuery(p, q.queryItemValue(p.name, QUrl::FullyDecoded)) : std::nullopt;
            if (!v) {
                r.status = 400;
                return r;
            }
            r.args.insert(p.name, *v);
        }
        return r;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        r.status = 400;
        return r;
    }
    for (const ServiceParam& p : op.params) {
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
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("value"), value}}).toJson(QJsonDocument::Compact)};
}

WireAnswer wireObject(const QByteArray& json)
{
    if (json.isEmpty())
        return {204, {}};
    return {200, json};
}

WireAnswer wireFailure(int code, const QString& message)
{
    const QJsonObject e{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    return {500, QJsonDocument(QJsonObject{{QStringLiteral("error"), e}}).toJson(QJsonDocument::Compact)};
}
