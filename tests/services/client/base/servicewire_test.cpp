// The service side of the wire convention: requests read against a contract description, and
// the answers' status and body.
#include "services/client/base/servicewire.h"

#include "services/client/table/idbservice.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// Each row runs a path through wireOperation and, when an operation is found, its method, query
// and body through wireArguments. It then checks the service flag, the operation's name, the
// status and the arguments the operation read.
TEST(ServiceWire, RequestsReadAgainstTheContract)
{
    // The rows expect service and operation names to match without regard to case, and only the
    // last two path segments to count: "/api/dbservice/sum" finds Sum and "/x/y/DBService/HasWS"
    // finds HasWS, while "/GetHotTable" names no service.
    const ServiceContract& c = IDBServiceContract();
    struct Row {
        const char* name;
        QByteArray method, path, query, body;
        // This is the flag wireOperation writes. It is true even for an operation the contract
        // lacks, as the DropTable row shows; only another service or a path too short gives false.
        bool serviceMatches;
        const char* operation; // "" when none is found
        // The rows expect 400 for an argument that is missing, of the wrong type or out of range,
        // and 405 for a method the operation does not take.
        int status; // of the arguments: 0 when they were read
        // QJsonObject keeps its keys sorted, with capitals first, so the POST row expects aDoJson,
        // aWaitMS, adoKill, atable in that order. The body's "extra" member, which is no
        // parameter, is left out.
        QByteArray args; // as compact JSON
    };
    // In the query rows names are compared exactly and empty items are skipped. From
    // "&&atablex=1&Atable=2&atable=T&" only "atable=T" is taken, and in "B=2&A=1&A=5" A is the
    // first value, 1. The 32-bit rows mark the edge: 2147483647 is read, while 2147483648 and
    // -2147483649 give 400.
    const std::vector<Row> rows = {
        {"GET arguments from the query, percent-decoded", "GET", "/DBService/GetHotTable", "atable=NO%20PE", "", true,
         "GetHotTable", 0, R"({"atable":"NO PE"})"},
        {"numbers and an operation of the base contract", "GET", "/api/dbservice/sum", "A=1.5&B=-2", "", true, "Sum", 0,
         R"({"A":1.5,"B":-2})"},
        {"no arguments", "GET", "/x/y/DBService/HasWS", "", "", true, "HasWS", 0, "{}"},
        // Queries as QUrlQuery reads them, with and without escapes.
        {"the first of a repeated argument", "GET", "/DBService/Sum", "B=2&A=1&A=5", "", true, "Sum", 0,
         R"({"A":1,"B":2})"},
        {"a plus sign is no space", "GET", "/DBService/GetHotTable", "atable=a+b", "", true, "GetHotTable", 0,
         R"({"atable":"a+b"})"},
        {"an escaped plus sign", "GET", "/DBService/GetHotTable", "atable=a%2Bb", "", true, "GetHotTable", 0,
         R"({"atable":"a+b"})"},
        {"an equals sign inside a value", "GET", "/DBService/GetHotTable", "atable=a=b", "", true, "GetHotTable", 0,
         R"({"atable":"a=b"})"},
        {"a name without a value is an empty text", "GET", "/DBService/GetHotTable", "atable", "", true, "GetHotTable",
         0, R"({"atable":""})"},
        {"empty items and names that only begin alike", "GET", "/DBService/GetHotTable",
         "&&atablex=1&Atable=2&atable=T&", "", true, "GetHotTable", 0, R"({"atable":"T"})"},
        {"an escaped name", "GET", "/DBService/GetHotTable", "%61table=T", "", true, "GetHotTable", 0,
         R"({"atable":"T"})"},
        {"a name without a value is no number", "GET", "/DBService/Sum", "A&B=1", "", true, "Sum", 400, "{}"},
        {"POST arguments from the body", "POST", "/DBService/StartHotTable", "",
         R"({"atable":"T","aWaitMS":500,"aDoJson":true,"adoKill":false,"extra":1})", true, "StartHotTable", 0,
         R"({"aDoJson":true,"aWaitMS":500,"adoKill":false,"atable":"T"})"},
        {"a missing argument", "GET", "/DBService/GetHotRow", "table=T", "", true, "GetHotRow", 400, "{}"},
        {"a whole number that is not", "POST", "/DBService/StartHotTable", "",
         R"({"atable":"T","aWaitMS":1.5,"aDoJson":true,"adoKill":false})", true, "StartHotTable", 400, "{}"},
        {"a text where a Boolean belongs", "POST", "/DBService/StartHotTable", "",
         R"({"atable":"T","aWaitMS":1,"aDoJson":"true","adoKill":false})", true, "StartHotTable", 400, "{}"},
        {"a body that is no JSON object", "POST", "/DBService/EchoString", "", "[1]", true, "EchoString", 400, "{}"},
        // Numbers the parameter cannot hold: no infinite or undefined sum, no wrapped wait.
        {"not a number in the query", "GET", "/DBService/Sum", "A=nan&B=1", "", true, "Sum", 400, "{}"},
        {"infinity in the query", "GET", "/DBService/Sum", "A=1&B=-inf", "", true, "Sum", 400, "{}"},
        {"a number past a double's range", "GET", "/DBService/Sum", "A=1e999&B=1", "", true, "Sum", 400, "{}"},
        {"an integer past 32 bits", "POST", "/DBService/StartHotTable", "",
         R"({"atable":"T","aWaitMS":2147483648,"aDoJson":true,"adoKill":false})", true, "StartHotTable", 400, "{}"},
        {"an integer below 32 bits", "POST", "/DBService/StartHotTable", "",
         R"({"atable":"T","aWaitMS":-2147483649,"aDoJson":true,"adoKill":false})", true, "StartHotTable", 400, "{}"},
        {"the largest 32-bit integer", "POST", "/DBService/StartHotTable", "",
         R"({"atable":"T","aWaitMS":2147483647,"aDoJson":true,"adoKill":false})", true, "StartHotTable", 0,
         R"({"aDoJson":true,"aWaitMS":2147483647,"adoKill":false,"atable":"T"})"},
        {"the wrong method", "GET", "/DBService/EchoString", "Value=x", "", true, "EchoString", 405, "{}"},
        {"an operation the contract lacks", "GET", "/DBService/DropTable", "", "", true, "", 0, ""},
        {"another service", "GET", "/FS/GetHotTable", "atable=T", "", false, "", 0, ""},
        {"a path too short to name a service", "GET", "/GetHotTable", "", "", false, "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The flag starts at the opposite of the expected value, so the check below only passes if
        // wireOperation wrote it.
        bool matches = !row.serviceMatches;
        const ServiceOperation* op = wireOperation(c, row.path, &matches);
        EXPECT_EQ(matches, row.serviceMatches);
        // An empty operation means the path finds none. The arguments are then not read, and the
        // row's status and args go unchecked.
        if (QByteArray(row.operation).isEmpty()) {
            EXPECT_EQ(op, nullptr);
            continue;
        }
        // ASSERT rather than EXPECT ends the row before a null operation would be dereferenced.
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->name, QString::fromLatin1(row.operation));
        // On any refusal the rows expect an empty object alongside the nonzero status, never a
        // partly read set of arguments.
        const WireArguments a = wireArguments(*op, row.method, row.query, row.body);
        EXPECT_EQ(a.status, row.status);
        EXPECT_EQ(QJsonDocument(a.args).toJson(QJsonDocument::Compact), row.args);
    }
}

// Each builder returns a WireAnswer holding an HTTP status and the body bytes; the table fixes the
// JSON each one writes.
TEST(ServiceWire, Answers)
{
    struct Row {
        const char* name;
        WireAnswer answer;
        int status;
        QByteArray body;
    };
    // wireValue wraps a scalar in {"value":…}. 2^60 stays exact, past a double's 53-bit mantissa.
    // A whole double loses its fraction (3.0 gives 3), a fraction is written in its shortest
    // round-tripping form, and NaN or an infinity becomes null because JSON has no number for
    // them. wireObject passes an object through and gives 204 with an empty body when there is
    // none. wireFailure nests code and message under "error".
    const std::vector<Row> rows = {
        {"a text", wireValue(QStringLiteral("a\"b")), 200, R"({"value":"a\"b"})"},
        {"an integer", wireValue(-1), 200, R"({"value":-1})"},
        {"a large integer", wireValue(qint64(1) << 60), 200, R"({"value":1152921504606846976})"},
        {"a whole floating-point number", wireValue(3.0), 200, R"({"value":3})"},
        {"a fraction, shortest form", wireValue(0.1 + 0.2), 200, R"({"value":0.30000000000000004})"},
        {"a large floating-point number", wireValue(1e300), 200, R"({"value":1e+300})"},
        {"not a number", wireValue(std::nan("")), 200, R"({"value":null})"},
        {"an infinity", wireValue(-std::numeric_limits<double>::infinity()), 200, R"({"value":null})"},
        {"a Boolean", wireValue(false), 200, R"({"value":false})"},
        {"a variant without a result", wireValue(QJsonValue(QJsonValue::Null)), 200, R"({"value":null})"},
        {"an object", wireObject(R"({"Host":"h"})"), 200, R"({"Host":"h"})"},
        {"no object", wireObject({}), 204, ""},
        {"a failure inside the service", wireFailure(500, QStringLiteral("Table failed")), 500,
         R"({"error":{"code":500,"message":"Table failed"}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only status and body are compared; each answer was built when its row was.
        EXPECT_EQ(row.answer.status, row.status);
        EXPECT_EQ(row.answer.body, row.body);
    }
}
