#pragma once
// ServiceContract: the description of a web-service contract, its operations, methods and parameters.
// Its operations, each with its HTTP method, its parameters and the kind of its result. The
// client's proxies make their calls from it, and the service host's dispatcher and its OpenAPI
// document are made from the same description, so the three cannot drift apart. Plain data; no
// transport here.
//
// Wire convention: an operation lives at <base>/<Service>/<Operation>, where <Service> is the
// contract's name without its leading "I". GET operations take their arguments in the query
// string, POST operations one JSON object with one member per parameter. A scalar or text result
// comes back as 200 {"value":...}; an object result as the object's JSON, or 204 when there is
// none. 400 bad or missing argument, 404 unknown service or operation, 405 wrong method,
// 500 {"error":{"code":...,"message":...}} for a failure inside the service.
// A variant result travels as {"value":...} too, with null for "no result"; a list result is a
// JSON array of its element class's objects. Date-times travel as floats (days since
// 1899-12-30).
#include <QString>

#include <vector>

enum class HttpVerb { Get, Post };

// The kinds a parameter or a result can have on the wire.
enum class WireType {
    None, // no result
    Boolean, // true / false
    Integer, // 32 bits
    Int64,
    Float, // "." as decimal separator
    Text,
    Object, // a reflected object as its JSON (class given by className)
    Variant, // a result only: a number, a text, a Boolean or null
    List, // a result only: a JSON array of objects of the class given by className
};

// "boolean", "integer", "int64", "float", "text", "object", "variant", "list", "none"
QString wireTypeName(WireType t);
QString httpVerbName(HttpVerb v); // "GET", "POST"

struct ServiceParam {
    QString name;
    WireType type = WireType::Text;
    QString className; // for WireType::Object
};

// What an answer carries, for the client's cap on its size (each kind has its own setting).
enum class AnswerKind {
    Value, // a scalar, a short text, an object or a list
    Table, // a table's rows as text
    File, // a file's content as text
};

struct ServiceOperation {
    QString name;
    HttpVerb verb = HttpVerb::Get;
    std::vector<ServiceParam> params;
    WireType result = WireType::None;
    QString resultClass; // for WireType::Object and WireType::List
    AnswerKind answer = AnswerKind::Value;
};

struct ServiceContract {
    QString name; // "iXService"
    QString interfaceId; // "{35E43FDF-7A17-47A5-8440-8A2513F61CD9}"
    const ServiceContract* base = nullptr; // operations inherited from a base contract
    std::vector<ServiceOperation> operations; // own operations, in declaration order

    // The route's service segment: the name without its leading "I" (either case).
    QString serviceName() const;
    // An operation by its exact name, own ones before the base's; nullptr when unknown.
    const ServiceOperation* operation(QStringView opName) const;
    // The base's operations first, then the own ones.
    std::vector<const ServiceOperation*> allOperations() const;
    // "/<Service>/<Operation>"
    QString route(const ServiceOperation& op) const;
};

// The base of every contract that offers a WebSocket side channel.
//   HasWS()          GET  Boolean
//   WSConnectInfo()  GET  txWSConnectInfo
const ServiceContract& iXServiceContract();

// The service framework's list of contracts. Start-up registers every contract the process
// knows (the table service's, the DNS and login services'), so that a host publishes them and
// a caller can find one by name. A contract registered again (same name) keeps one entry.
// Guarded; meant for start-up.
void registerServiceContract(const ServiceContract& contract);
// By the contract's name ("IDBService") or its service name ("DBService"), without regard to
// case; nullptr when none is registered.
const ServiceContract* registeredServiceContract(QStringView name);
// In the order of registration.
std::vector<const ServiceContract*> registeredServiceContracts();
