#pragma once
// Service wire: the service side of the wire convention, requests read and answers written.
// Which operation a request names, its arguments read and checked against the operation's
// description, and the answer's status and body. Whatever plays or hosts a service (the test
// fixture, the service host) answers through these, so it reads exactly what the client's proxy
// sends.
#include "services/client/base/contract.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct WireAnswer {
    int status = 200;
    QByteArray body;
};

// The operation named by a path that ends in "/<Service>/<Operation>" (any base before it),
// compared without regard to case; nullptr when the path names another service or an operation
// the contract lacks. `serviceMatches` tells the two apart.
const ServiceOperation* wireOperation(const ServiceContract& contract, const QByteArray& path,
                                      bool* serviceMatches = nullptr);

// The arguments by parameter name: Booleans as JSON Booleans, numbers as numbers, texts as
// strings, objects as JSON objects (or null). GET operations read the query string, POST ones
// a JSON object. Status 0 with the arguments; otherwise the answer to give: 405 for the wrong
// method, 400 for a missing argument, one of the wrong kind, or a body that is no JSON object.
struct WireArguments {
    int status = 0;
    QJsonObject args;
};
WireArguments wireArguments(const ServiceOperation& op, const QByteArray& method, const QByteArray& query,
                            const QByteArray& body);

// 200 {"value":...}: a scalar, text or variant result (null for "no result").
WireAnswer wireValue(const QJsonValue& value);
// An object or list result as its JSON text; 204 when there is none (empty text).
WireAnswer wireObject(const QByteArray& json);
// 500 {"error":{"code":...,"message":...}}: a failure inside the service. The message must
// carry no internal detail.
WireAnswer wireFailure(int code, const QString& message);
