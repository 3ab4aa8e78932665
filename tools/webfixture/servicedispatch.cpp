/*
 * Routes each request through the contracts registered by serve(), in the order they were
 * registered. The first contract whose routes claim the path answers the request, and nullopt
 * means no contract claimed it. Handler names are folded to lower case when registered and looked
 * up by the operation's lower-cased name.
 */
#include "tools/webfixture/servicedispatch.h"

void ServiceDispatch::serve(const ServiceContract& contract, QHash<QString, Handler> handlers)
{
    QHash<QString, Handler> byName;
    for (auto it = handlers.cbegin(); it != handlers.cend(); ++it)
        byName.insert(it.key().toLower(), it.value());
    m_served.append({&contract, byName});
}

std::optional<WireAnswer> ServiceDispatch::answer(const QByteArray& method, const QByteArray& target,
                                                  const QByteArray& body) const
{
    // Everything after the first '?' is the query; only the part before it is used to pick the
    // operation.
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    const QByteArray query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (const Served& s : m_served) {
        bool ours = false;
        const ServiceOperation* op = wireOperation(*s.contract, path, &ours);
        if (!ours)
            continue;
        // A path the contract claims but whose operation is unknown, or has no handler, answers
        // 404 with an empty body.
        const auto handler = op ? s.handlers.constFind(op->name.toLower()) : s.handlers.cend();
        if (handler == s.handlers.cend())
            return WireAnswer {404, {}};
        const WireArguments args = wireArguments(*op, method, query, body);
        if (args.status != 0)
            return WireAnswer {args.status, {}};

        // A 500 result carries the handler's failure message, while any other non-200 status
        // answers with an empty body.
        const ServiceResult r = (*handler)(args.args);
        if (r.status == 500)
            return wireFailure(500, r.failure);
        if (r.status != 200)
            return WireAnswer {r.status, {}};
        // A 200 result is shaped by the operation's declared result type.
        switch (op->result) {
        case WireType::None:
            return WireAnswer {204, {}};
        case WireType::Object:
        case WireType::List:
            return wireObject(r.object);
        default:
            return wireValue(r.value);
        }
    }
    return std::nullopt;
}
