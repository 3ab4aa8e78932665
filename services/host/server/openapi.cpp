/*
 * Builds an OpenAPI 3.0.3 document from service contracts as compact JSON. openApiDocument walks
 * each contract's operations and asks operationObject for each operation's entry. operationObject
 * uses typeSchema for argument types, resultResponses for the success codes a result type gets,
 * and the small builders for content and error bodies. The options only add or leave out entries:
 * bearer security, the 401 and 413 answers, the title, the version and the server URL.
 */
#include "services/host/server/openapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// No properties are listed, only the type and, when a class name is given, a title; an empty name
// gives a bare object schema.
QJsonObject objectSchema(const QString& className)
{
    // The object's members are whatever its class publishes; the document names the class.
    QJsonObject s {{QStringLiteral("type"), QStringLiteral("object")}};
    if (!className.isEmpty())
        s.insert(QStringLiteral("title"), className);
    return s;
}

QJsonObject typeSchema(WireType t, const QString& className)
{
    const auto typed = [](const char* type, const char* format = nullptr) {
        QJsonObject s {{QStringLiteral("type"), QString::fromLatin1(type)}};
        if (format)
            s.insert(QStringLiteral("format"), QString::fromLatin1(format));
        return s;
    };
    // Object and List take their class from className; the scalar types ignore it.
    switch (t) {
    case WireType::Boolean:
        return typed("boolean");
    case WireType::Integer:
        return typed("integer", "int32");
    case WireType::Int64:
        return typed("integer", "int64");
    case WireType::Float:
        return typed("number", "double");
    case WireType::Text:
        return typed("string");
    case WireType::Object:
        return objectSchema(className);
    case WireType::List:
        return QJsonObject {{QStringLiteral("type"), QStringLiteral("array")},
                            {QStringLiteral("items"), objectSchema(className)}};
    case WireType::Variant:
        // A number, a text or a Boolean; null for "no result".
        return QJsonObject {
            {QStringLiteral("nullable"), true},
            {QStringLiteral("description"), QStringLiteral("a number, a text or a Boolean; null for no result")}};
    // None breaks out to the same nullable, typeless schema that any value the switch does not
    // name gets.
    case WireType::None:
        break;
    }
    return QJsonObject {{QStringLiteral("nullable"), true}};
}

QJsonObject jsonContent(const QJsonObject& schema)
{
    return QJsonObject {{QStringLiteral("application/json"), QJsonObject {{QStringLiteral("schema"), schema}}}};
}

// Without a schema the answer has only a description and no content, like the 204, 400, 401, 413
// and 503 answers built here.
QJsonObject response(const QString& description, const QJsonObject& schema = {})
{
    QJsonObject r {{QStringLiteral("description"), description}};
    if (!schema.isEmpty())
        r.insert(QStringLiteral("content"), jsonContent(schema));
    return r;
}

// Wraps a plain result as an object with one required member "value". For an Integer result the
// 200 body is
// {"type":"object","required":["value"],"properties":{"value":{"type":"integer","format":"int32"}}}.
QJsonObject valueSchema(const QJsonObject& value)
{
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("object")},
                        {QStringLiteral("required"), QJsonArray {QStringLiteral("value")}},
                        {QStringLiteral("properties"), QJsonObject {{QStringLiteral("value"), value}}}};
}

QJsonObject errorSchema()
{
    const QJsonObject error {
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject {{QStringLiteral("code"), QJsonObject {{QStringLiteral("type"), QStringLiteral("integer")}}},
                      {QStringLiteral("message"), QJsonObject {{QStringLiteral("type"), QStringLiteral("string")}}}}}};
    // The 500 answer refers to this schema as #/components/schemas/Error: an object whose required
    // "error" member holds a code and a message.
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("object")},
                        {QStringLiteral("required"), QJsonArray {QStringLiteral("error")}},
                        {QStringLiteral("properties"), QJsonObject {{QStringLiteral("error"), error}}}};
}

QJsonObject resultResponses(const ServiceOperation& op)
{
    QJsonObject r;
    // Object results also document 204 for no object, and a None result may answer either 200 with
    // a nullable value or 204. A List result documents only 200.
    switch (op.result) {
    case WireType::Object:
        r.insert(QStringLiteral("200"), response(op.resultClass, typeSchema(op.result, op.resultClass)));
        r.insert(QStringLiteral("204"), response(QStringLiteral("No ") + op.resultClass));
        break;
    case WireType::List:
        r.insert(QStringLiteral("200"),
                 response(QStringLiteral("A list of ") + op.resultClass, typeSchema(op.result, op.resultClass)));
        break;
    case WireType::None:
        r.insert(QStringLiteral("200"), response(QStringLiteral("Done"), valueSchema(typeSchema(op.result, {}))));
        r.insert(QStringLiteral("204"), response(QStringLiteral("Done")));
        break;
    default:
        r.insert(QStringLiteral("200"),
                 response(QStringLiteral("The result"), valueSchema(typeSchema(op.result, op.resultClass))));
        break;
    }
    return r;
}

QJsonObject operationObject(const ServiceContract& contract, const ServiceOperation& op, const OpenApiOptions& options)
{
    // The id joins the service and operation names with an underscore, so service S with operation
    // Run gives "S_Run". The tag is the service name, which groups each service's operations
    // together.
    QJsonObject o {{QStringLiteral("operationId"), contract.serviceName() + u'_' + op.name},
                   {QStringLiteral("summary"), op.name},
                   {QStringLiteral("tags"), QJsonArray {contract.serviceName()}}};
    // Only GET takes its arguments from the query; every other verb gets a JSON body.
    if (op.verb == HttpVerb::Get) {
        QJsonArray params;
        for (const ServiceParam& p : op.params)
            params.append(QJsonObject {{QStringLiteral("name"), p.name},
                                       {QStringLiteral("in"), QStringLiteral("query")},
                                       {QStringLiteral("required"), true},
                                       {QStringLiteral("schema"), typeSchema(p.type, p.className)}});
        if (!params.isEmpty())
            o.insert(QStringLiteral("parameters"), params);
    } else {
        QJsonObject props;
        QJsonArray required;
        for (const ServiceParam& p : op.params) {
            QJsonObject s = typeSchema(p.type, p.className);
            // Object arguments in a body may be null; arguments of other types are not marked
            // nullable.
            if (p.type == WireType::Object)
                s.insert(QStringLiteral("nullable"), true);
            props.insert(p.name, s);
            required.append(p.name);
        }
        QJsonObject body {{QStringLiteral("type"), QStringLiteral("object")}, {QStringLiteral("properties"), props}};
        // Every parameter is listed as required, and the list is left out when there are none, yet
        // the body itself stays required.
        if (!required.isEmpty())
            body.insert(QStringLiteral("required"), required);
        o.insert(QStringLiteral("requestBody"),
                 QJsonObject {{QStringLiteral("required"), true}, {QStringLiteral("content"), jsonContent(body)}});
    }

    QJsonObject responses = resultResponses(op);
    responses.insert(QStringLiteral("400"), response(QStringLiteral("A bad or missing argument")));
    // 413 is documented only for POST and only when a limit is set; a maxRequestBytes of 0 or less
    // documents none.
    if (op.verb == HttpVerb::Post && options.maxRequestBytes > 0)
        responses.insert(QStringLiteral("413"),
                         response(QStringLiteral("The body is larger than %1 bytes").arg(options.maxRequestBytes)));
    if (options.bearer)
        responses.insert(QStringLiteral("401"), response(QStringLiteral("No valid bearer token")));
    // Among the error answers, only 500 carries a body schema.
    responses.insert(QStringLiteral("500"),
                     response(QStringLiteral("The service failed"),
                              QJsonObject {{QStringLiteral("$ref"), QStringLiteral("#/components/schemas/Error")}}));
    responses.insert(QStringLiteral("503"), response(QStringLiteral("The service is switched off")));
    o.insert(QStringLiteral("responses"), responses);
    return o;
}
} // namespace

QByteArray openApiDocument(const std::vector<const ServiceContract*>& contracts, const OpenApiOptions& options)
{
    QJsonObject paths;
    QJsonArray tags;
    for (const ServiceContract* c : contracts) {
        tags.append(QJsonObject {{QStringLiteral("name"), c->serviceName()},
                                 {QStringLiteral("description"), c->name + u' ' + c->interfaceId}});
        for (const ServiceOperation* op : c->allOperations()) {
            // A POST operation becomes "post", and every other verb becomes "get".
            const QString method = op->verb == HttpVerb::Post ? QStringLiteral("post") : QStringLiteral("get");
            // Paths are keyed by route, so a second operation with the same route replaces the
            // first one's entry.
            paths.insert(c->route(*op), QJsonObject {{method, operationObject(*c, *op, options)}});
        }
    }
    // components is filled here and below but inserted into doc only at the end, because
    // QJsonObject holds copies: a security scheme added after insertion would not reach the
    // document.
    QJsonObject components {{QStringLiteral("schemas"), QJsonObject {{QStringLiteral("Error"), errorSchema()}}}};
    // An empty version becomes "1", and an empty base path becomes "/".
    QJsonObject doc {
        {QStringLiteral("openapi"), QStringLiteral("3.0.3")},
        {QStringLiteral("info"),
         QJsonObject {{QStringLiteral("title"), options.title},
                      {QStringLiteral("version"), options.version.isEmpty() ? QStringLiteral("1") : options.version}}},
        {QStringLiteral("servers"),
         QJsonArray {QJsonObject {
             {QStringLiteral("url"), options.basePath.isEmpty() ? QStringLiteral("/") : options.basePath}}}},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("paths"), paths}};
    if (options.bearer) {
        components.insert(QStringLiteral("securitySchemes"),
                          QJsonObject {{QStringLiteral("bearer"),
                                        QJsonObject {{QStringLiteral("type"), QStringLiteral("http")},
                                                     {QStringLiteral("scheme"), QStringLiteral("bearer")},
                                                     {QStringLiteral("bearerFormat"), QStringLiteral("JWT")}}}});
        // This requirement applies to every operation at once; bearerOptional matters only when
        // bearer is set.
        QJsonArray security {QJsonObject {{QStringLiteral("bearer"), QJsonArray {}}}};
        // An empty requirement: a call without a token is let through as well.
        if (options.bearerOptional)
            security.append(QJsonObject {});
        doc.insert(QStringLiteral("security"), security);
    }
    doc.insert(QStringLiteral("components"), components);
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}
