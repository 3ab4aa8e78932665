#include "tools/webfixture/servicedispatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace {
QByteArray valueBody(const QJsonValue& v)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("value"), v}}).toJson(QJsonDocument::Compact);
}

QByteArray errorBody(const QString& message)
{
    const QJsonObject e{{QStringLiteral("code"), 500}, {QStringLiteral("message"), message}};
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), e}}).toJson(QJsonDocument::Compact);
}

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
        if (!ok || (p.type != WireType::Float && std::floor(d) != d))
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
    case WireType::Int64: return v.isDouble() && std::floor(v.toDouble()) == v.toDouble();
    case WireType::Float: return v.isDouble();
    case WireType::Text: return v.isString();
    case WireType::Object: return v.isObject() || v.isNull();
    default: return false;
    }
}
} // namespace

void ServiceDispatch::serve(const ServiceContract& contract, QHash<QString, Handler> handlers)
{
    QHash<QString, Handler> byName;
    for (auto it = handlers.cbegin(); it != handlers.cend(); ++it)
        byName.insert(it.key().toLower(), it.value());
    m_served.append({&contract, byName});
}

std::optional<DispatchAnswer> ServiceDispatch::answer(const QByteArray& method, const QByteArray& target, const QByteArray& body) const
{
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    const QList<QByteArray> segments = path.split('/');
    if (segments.size() < 3)
        return std::nullopt;
    const QString service = QString::fromUtf8(segments[segments.size() - 2]);
    const QString operation = QString::fromUtf8(QByteArray::fromPercentEncoding(segments.last()));
    for (const Served& s : m_served) {
        if (s.contract->serviceName().compare(service, Qt::CaseInsensitive) != 0)
            continue;
        const ServiceOperation* op = nullptr;
        for (const ServiceOperation* o : s.contract->allOperations())
            if (o->name.compare(operation, Qt::CaseInsensitive) == 0)
                op = o;
        const auto handler = op ? s.handlers.constFind(op->name.toLower()) : s.handlers.cend();
        if (!op || handler == s.handlers.cend())
            return DispatchAnswer{404, {}};
        if (method != httpVerbName(op->verb).toLatin1())
            return DispatchAnswer{405, {}};

        QJsonObject args;
        if (op->verb == HttpVerb::Get) {
            const QUrlQuery query(q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1)));
            for (const ServiceParam& p : op->params) {
                if (!query.hasQueryItem(p.name))
                    return DispatchAnswer{400, {}};
                const std::optional<QJsonValue> v = fromQuery(p, query.queryItemValue(p.name, QUrl::FullyDecoded));
                if (!v)
                    return DispatchAnswer{400, {}};
                args.insert(p.name, *v);
            }
        } else {
            QJsonParseError pe;
            const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
            if (pe.error != QJsonParseError::NoError || !doc.isObject())
                return DispatchAnswer{400, {}};
            for (const ServiceParam& p : op->params) {
                const QJsonValue v = doc.object().value(p.name);
                if (!fits(p, v))
                    return DispatchAnswer{400, {}};
                args.insert(p.name, v);
            }
        }

        const ServiceResult r = (*handler)(args);
        if (r.status == 500)
            return DispatchAnswer{500, errorBody(r.failure)};
        if (r.status != 200)
            return DispatchAnswer{r.status, {}};
        switch (op->result) {
        case WireType::None: return DispatchAnswer{204, {}};
        case WireType::Object:
        case WireType::List:
            if (r.object.isEmpty())
                return DispatchAnswer{204, {}};
            return DispatchAnswer{200, r.object};
        default: return DispatchAnswer{200, valueBody(r.value)};
        }
    }
    return std::nullopt;
}
