#pragma once
// ServiceProxy: makes the calls of one contract description over a connection.
// The calls follow the wire convention of contract.h. call() never raises; the typed helpers
// raise EServiceCall, as a failed call of a typed proxy does.
#include "core/reflection/value.h"
#include "services/client/base/contract.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <stdexcept>

class QIODevice;
class TObject;
struct HttpRequest;
struct HttpResponse;
class txDataConnection;
class txWSConnectInfo;

struct ServiceReply {
    bool ok = false;
    int status = 0; // 0: no response (refused, timed out, not sent)
    QString error; // "404:Not Found", the transport's message, or why it was not sent
    QString serviceCode; // from a 500 answer's {"error":{"code":...,"message":...}}
    QString serviceMessage;
    QJsonValue value; // a scalar result
    QByteArray body; // an object result's JSON; empty for 204
    bool noObject = false; // 204: the service has no object to give
};

// The most bytes an answer's body may carry, by what it carries (settings): a larger answer is
// refused (at once when it announces its length) and logged, and nothing of it is read. A raw
// body result has the cap its call gives.
// The bytes alone do not bound what an answer becomes: a few bytes of "{}" or "[]" each turn
// into an object or a list, and two bytes of "0," or three of "\"\"," into a parsed value. So an
// answer may also hold only so many JSON objects and arrays (elements) and so many scalars
// (texts, numbers, true, false, null; a member's name is none), counted before anything of it
// is parsed, and for a table in the rows' text too; one with more is refused and logged as one
// over its byte cap is. What the largest answer of a kind becomes is then bounded by its
// elements, its scalars and a few times its bytes (its texts).
struct ServiceAnswerCaps {
    qint64 valueBytes = 16LL * 1024 * 1024;
    qint64 tableBytes = 4LL * 1024 * 1024;
    qint64 fileBytes = 64LL * 1024 * 1024;
    qint64 valueElements = 50000;
    qint64 tableElements = 100000;
    qint64 fileElements = 16; // a file's text travels as one text in one object
    qint64 valueScalars = 1000000;
    // A table's rows take at least eight bytes a member in the answer ("\"a\":0,"): a table
    // within its byte cap has fewer scalars than this.
    qint64 tableScalars = 1000000;
    qint64 fileScalars = 16;

    qint64 forKind(AnswerKind kind) const;
    qint64 elementsForKind(AnswerKind kind) const;
    qint64 scalarsForKind(AnswerKind kind) const;
};
ServiceAnswerCaps serviceAnswerCaps();
// Values below 1 count as 1. Safe from any thread.
void setServiceAnswerCaps(const ServiceAnswerCaps& caps);

class EServiceCall : public std::runtime_error {
public:
    explicit EServiceCall(const ServiceReply& reply);
    const ServiceReply reply;
};

class ServiceProxy {
public:
    ServiceProxy(txDataConnection* connection, const ServiceContract& contract);

    const ServiceContract& contract() const { return m_contract; }

    // One call with the arguments in the contract's parameter order. Arguments that do not fit
    // the contract are refused before anything is sent.
    ServiceReply call(const QString& operation, const QList<TValue>& args = {}) const;

    bool callBool(const QString& operation, const QList<TValue>& args = {}) const;
    qint64 callInt(const QString& operation, const QList<TValue>& args = {}) const;
    double callFloat(const QString& operation, const QList<TValue>& args = {}) const;
    QString callText(const QString& operation, const QList<TValue>& args = {}) const;
    // A variant result: QVariant::fromValue(nullptr) for null, a bool, a QString, a qint64 for a
    // whole number an integer holds exactly, else a double.
    QVariant callVariant(const QString& operation, const QList<TValue>& args = {}) const;
    void callVoid(const QString& operation, const QList<TValue>& args = {}) const;
    // Fills `into` from the object result (members it lacks are ignored); false for 204.
    bool callObject(const QString& operation, TObject* into, const QList<TValue>& args = {}) const;
    // Fills the list `into` from the list result's array; false for 204.
    bool callList(const QString& operation, TObject* into, const QList<TValue>& args = {}) const;

protected:
    // A contract whose operations can carry a raw body (a stream) describes it as an object of
    // one class. A parameter of that class is the request body itself, sent as
    // "application/octet-stream", and the other arguments then go in the query string even of a
    // POST; a result of that class is the response body itself, at most maxBytes long, written
    // to `sink` as it arrives when one is given (the reply's body then stays empty).
    struct RawBody {
        QString className;
        QByteArray request;
        qint64 maxBytes = 64LL * 1024 * 1024;
        QIODevice* sink = nullptr;
    };
    ServiceReply call(const QString& operation, const QList<TValue>& args, const RawBody& raw) const;

private:
    ServiceReply send(const QString& operation, const QList<TValue>& args, const RawBody* raw) const;
    // Whether the call's raw body stands for a parameter or result of this type and class.
    static bool isRaw(const RawBody* raw, WireType type, const QString& className);
    // The request for a call whose arguments fit; false with the reason when one does not.
    bool request(const ServiceOperation& op, const QList<TValue>& args, const RawBody* raw, HttpRequest* out,
                 QString* why) const;
    // Whether an answer stays within its caps (bytes, elements, scalars); when not, `reply`
    // says so and it is logged.
    bool withinCaps(const ServiceOperation& op, const HttpResponse& response, qint64 maxBodyBytes, bool rawResult,
                    ServiceReply& reply) const;
    // The same for the elements and scalars counted in an answer or a table's rows.
    bool withinCounts(const ServiceOperation& op, qint64 elements, qint64 scalars, ServiceReply& reply) const;
    // The refusal of an answer over one of its caps, logged.
    void refuseOverCap(const ServiceOperation& op, const QString& what, qint64 cap, ServiceReply& reply) const;
    // The result of a complete answer read into `reply`.
    void readResult(const ServiceOperation& op, const HttpResponse& response, ServiceReply& reply) const;
    ServiceReply checked(const QString& operation, const QList<TValue>& args, WireType want) const;

    txDataConnection* m_connection;
    const ServiceContract& m_contract;
};

// The side-channel base contract every such service offers.
class iXServiceProxy : public ServiceProxy {
public:
    explicit iXServiceProxy(txDataConnection* connection, const ServiceContract& contract = iXServiceContract());
    bool HasWS() const;
    // False when the service reports no endpoint (204).
    bool WSConnectInfo(txWSConnectInfo& info) const;
};
