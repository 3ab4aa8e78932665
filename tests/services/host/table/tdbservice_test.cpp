// The table service over the MariaDB fixture, through the running host and the project's own
// table client: every operation's answers, the filter grammar, and what a write does to the rows.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "core/tdatetime.h"
#include "tests/support/localzone.h"

#include <QJsonArray>
#include <QSet>
#include <QThread>
#include <QSqlQuery>

#include "services/host/table/ttablewriter.h"
#include "services/host/table/txdb.h"
#include <future>

#include <cmath>

namespace {

// Serialises a row as compact UTF-8 JSON text, the form in which every write below hands its row
// to UpdateTable.
QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Each case is a table, a filter and the exact answer text the client returns; an unserved table
// or a bad filter answers "query failed", and a filter that matches no row answers an empty text.
TEST_F(TableHostTest, ReadsAnswerAsTheServiceDoes)
{
    struct Case {
        const char* name;
        QString table;
        QString filter;
        QString answer;
    };
    const std::vector<Case> cases = {
        {"whole table", "USERS", "", "OK 3 records"},
        {"comparison with a number", "USERS", "CUSTOMER = 1", "OK 2 records"},
        {"text literal with a doubled quote", "USERS", "lastname = 'Lef\u00e8vre'", "OK 1 records"},
        {"filter matching nothing", "USERS", "email = 'nobody@example.test'", ""},
        {"AND, OR, NOT and parentheses", "USERS", "(CUSTOMER = 1 AND NOT isadmin = 1) OR ID >= 3", "OK 2 records"},
        {"IS NULL and IS NOT NULL", "USERS", "lastname IS NULL OR avatarurl IS NOT NULL", "OK 2 records"},
        {"a table name in another case is not served", "users", "", "query failed"},
        {"LIKE, column names in any case", "USERS", "EMAIL like '%@example.test' and not Email LIKE 'k%'",
         "OK 2 records"},
        {"column compared with a column", "LINKUsersDevices", "ID1 = ID2", "OK 1 records"},
        {"backquoted column", "DEVICES", "`ip` <> '127.0.0.1'", "OK 2 records"},
        {"float literal", "MEASURES", "level < 0.5", "OK 1 records"},
        {"64-bit literal", "MEASURES", "counter = 5000000000", "OK 1 records"},
        {"Boolean literal", "MEASURES", "flag = TRUE", "OK 1 records"},
        {"date-time column against a text", "DEVICES", "updated > '2025-01-01'", "OK 1 records"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's name, since every case runs through the same two
        // lines.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client->GetTable(c.table, c.filter), c.answer);
    }
    // The log has the count, as the answer does.
    bool logged = false;
    // The count may be logged as the call's name or as its value, so both are checked; "OK 3
    // records" is the whole-table case's answer.
    for (const LogCall& call : log.calls())
        logged = logged || call.value.toString() == QStringLiteral("OK 3 records") ||
            call.name == QStringLiteral("OK 3 records");
    EXPECT_TRUE(logged);
}

// What reads cost the database, counted by the server on this thread's connection (a service
// object made here uses it, as one made on a host thread uses that thread's): every read runs the
// statement its connection keeps, with its values bound, in one round trip: one execute, never
// prepared, reset or closed again.
TEST_F(TableHostTest, ReadsTakeOneRoundTripOnTheirThreadsConnection)
{
    // A snapshot of the server's per-session counters; subtracting two snapshots gives what
    // happened between them.
    struct Counts {
        qint64 prepare = 0, execute = 0, close = 0, reset = 0, questions = 0;
        Counts operator-(const Counts& o) const
        {
            return {prepare - o.prepare, execute - o.execute, close - o.close, reset - o.reset,
                    questions - o.questions};
        }
    };
    // Reads the counters through a txdb made on this thread, so they are the counters of the
    // connection the reads below use; the SHOW query itself adds to them, which the probe below
    // accounts for.
    const auto counts = [] {
        std::unique_ptr<txdb> d(newObject<txdb>());
        Counts c;
        EXPECT_TRUE(d->q->exec(QStringLiteral("SHOW SESSION STATUS WHERE Variable_name IN ('Com_stmt_prepare', "
                                              "'Com_stmt_execute', 'Com_stmt_close', 'Com_stmt_reset', 'Questions')")));
        while (d->q->next()) {
            const QString name = d->q->value(0).toString();
            const qint64 n = d->q->value(1).toLongLong();
            (name == QLatin1String("Com_stmt_prepare")       ? c.prepare
                 : name == QLatin1String("Com_stmt_execute") ? c.execute
                 : name == QLatin1String("Com_stmt_close")   ? c.close
                 : name == QLatin1String("Com_stmt_reset")   ? c.reset
                                                             : c.questions) = n;
        }
        return c;
    };
    struct Case {
        const char* name;
        QString filter;
        QString answer;
    };
    const std::vector<Case> cases = {
        {"whole table", "", "OK 3 records"},
        {"a number bound", "CUSTOMER = 1", "OK 2 records"},
        {"texts bound", "lastname = 'Lef\u00e8vre' OR EMAIL LIKE '%@example.test'", "OK 3 records"},
    };
    // Ten reads, so each read must cost exactly one execute and one question for the totals to
    // match.
    constexpr int Reads = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service object for every read: anything kept for the statement has to outlive the
        // object for the counts below to hold.
        const auto read = [&c] {
            std::unique_ptr<TDBService> s(newObject<TDBService>());
            return s->GetTable(QStringLiteral("USERS"), c.filter);
        };
        ASSERT_EQ(read(), c.answer); // prepares what it keeps, reads the table's shape
        // The untimed first read above has already done any one-time work, so counting starts only
        // now.
        const Counts a = counts();
        // The cost of one counts() call with nothing in between, so it can be taken out of the
        // measured span.
        const Counts probe = counts() - a;
        const Counts b = counts();
        for (int i = 0; i < Reads; ++i)
            ASSERT_EQ(read(), c.answer);
        // The span from b to this snapshot holds the ten reads plus one counts() call; subtracting
        // the probe leaves the reads alone.
        const Counts reads = counts() - b - probe;
        EXPECT_EQ(reads.execute, Reads);
        EXPECT_EQ(reads.questions, Reads);
        EXPECT_EQ(reads.reset, 0);
        EXPECT_EQ(reads.prepare, 0);
        EXPECT_EQ(reads.close, 0);
    }
}

// Column names come back joined by CRLF in the table's own column order, and an unknown table
// answers "query failed".
TEST_F(TableHostTest, TableInfoListsTheColumnsInOrder)
{
    EXPECT_EQ(
        client->GetTableInfo(QStringLiteral("DEVICES")),
        QStringLiteral(
            "ID\r\nAOG\r\nCUSTOMER\r\nCUSER\r\ndeviceid\r\nnotes\r\ninfo\r\nname\r\nkind\r\nip\r\nupdated\r\nmac"));
    EXPECT_EQ(client->GetTableInfo(QStringLiteral("LINKUsersDevices")), QStringLiteral("ID\r\nAOG\r\nID1\r\nID2"));
    // An empty table has its columns all the same.
    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM LINKUsersDevices")));
    EXPECT_EQ(client->GetTableInfo(QStringLiteral("LINKUsersDevices")), QStringLiteral("ID\r\nAOG\r\nID1\r\nID2"));
    EXPECT_EQ(client->GetTableInfo(QStringLiteral("NOSUCH")), QStringLiteral("query failed"));
}

TEST_F(TableHostTest, SumAndEcho)
{
    // Sum adds two doubles; the second case checks that a large magnitude keeps the small part
    // exactly as double arithmetic gives it.
    EXPECT_DOUBLE_EQ(client->svc()->Sum(2.5, 4), 6.5);
    EXPECT_DOUBLE_EQ(client->svc()->Sum(-1e10, 0.25), -1e10 + 0.25);
    // Quotes, a semicolon and a comment marker come back unchanged, and a null string comes back
    // as an empty answer.
    EXPECT_EQ(client->EchoString(QStringLiteral("gr\u00fc\u00dfe 'x' ; --")),
              QStringLiteral("gr\u00fc\u00dfe 'x' ; --"));
    EXPECT_EQ(client->EchoString(QString()), QString());
}

// A variant answer as one line, as the client gives it.
QString describe(const QVariant& v)
{
    // The invalid check must come first, because an invalid QVariant also reports isNull, and
    // "unassigned" would otherwise read as "null".
    if (!v.isValid())
        return QStringLiteral("unassigned");
    // Both a null value and one holding std::nullptr_t describe as "null".
    if (v.isNull() || v.metaType().id() == QMetaType::Nullptr)
        return QStringLiteral("null");
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        // Int and LongLong give the same text, so the expected answers do not depend on the width
        // the client chose.
        return QStringLiteral("number %1").arg(v.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits show a double in full, e.g. 0.1 becomes "number
        // 0.10000000000000001", the float case below.
        return QStringLiteral("number %1").arg(v.toDouble(), 0, 'g', 17);
    case QMetaType::QString:
        return QStringLiteral("text ") + v.toString();
    default:
        // Any other type is shown with its text form, prefixed "other".
        return QStringLiteral("other ") + v.toString();
    }
}

// Each case writes one row through UpdateTable(table, row, return field, key field), checks the
// return field's value in the row written, then checks one value queried afterwards.
TEST_F(TableHostTest, WritesInsertEditAndAnswerTheReturnColumn)
{
    struct Case {
        const char* name;
        QString table, kf, rf;
        QJsonObject row;
        QString answer;
        QString check; // a query of one value after the write
        QString expected; // its value
    };
    // The cases run in order on shared rows, so new USERS ids go up one at a time: -1 gets 4, 0
    // gets 5, null gets 6, a missing key gets 7, and the email-keyed insert gets 8.
    const std::vector<Case> cases = {
        {"new row with its key",
         "DEVICES",
         "ID",
         "ID",
         {{"ID", 5}, {"name", "Five"}, {"ip", "127.0.0.5"}},
         "number 5",
         "SELECT CONCAT(name, '/', ip) FROM DEVICES WHERE ID=5",
         "Five/127.0.0.5"},
        {"edit of an existing row",
         "DEVICES",
         "ID",
         "name",
         {{"ID", 2}, {"name", "Hall amp"}},
         "text Hall amp",
         "SELECT CONCAT(name, '/', info) FROM DEVICES WHERE ID=2",
         "Hall amp/Zelvo A2"},
        {"text key edits its row",
         "SETTINGS",
         "NAME",
         "VAL",
         {{"NAME", "volume"}, {"VAL", "55"}},
         "text 55",
         "SELECT COUNT(*) FROM SETTINGS",
         "2"},
        {"text key with a quote inserts it as it is",
         "SETTINGS",
         "NAME",
         "NAME",
         {{"NAME", "o'brien"}, {"VAL", "x"}},
         "text o'brien",
         "SELECT VAL FROM SETTINGS WHERE NAME='o''brien'",
         "x"},
        {"placeholder -1 inserts with a new id",
         "USERS",
         "ID",
         "ID",
         {{"ID", -1}, {"email", "new@example.test"}},
         "number 4",
         "SELECT COUNT(*) FROM USERS WHERE ID IN (-1, 0)",
         "0"},
        {"key 0 inserts with a new id",
         "USERS",
         "ID",
         "ID",
         {{"ID", 0}, {"email", "zero@example.test"}},
         "number 5",
         "SELECT email FROM USERS WHERE ID=5",
         "zero@example.test"},
        {"a null key inserts with a new id",
         "USERS",
         "ID",
         "ID",
         {{"ID", QJsonValue::Null}, {"email", "null@example.test"}},
         "number 6",
         "SELECT email FROM USERS WHERE ID=6",
         "null@example.test"},
        {"no key at all inserts with a new id",
         "USERS",
         "ID",
         "ID",
         {{"email", "nokey@example.test"}},
         "number 7",
         "SELECT email FROM USERS WHERE ID=7",
         "nokey@example.test"},
        {"$ members are never written",
         "USERS",
         "ID",
         "ID",
         {{"ID", 1}, {"$meta", "x"}, {"firstname", "Ida M."}},
         "number 1",
         "SELECT firstname FROM USERS WHERE ID=1",
         "Ida M."},
        {"AOG is written into a new row",
         "CUSTOMERS",
         "ID",
         "AOG",
         {{"ID", -1}, {"AOG", "9100"}, {"orgname", "New"}},
         "text 9100",
         "SELECT COUNT(*) FROM CUSTOMERS",
         "3"},
        {"AOG is not written into an edited row",
         "CUSTOMERS",
         "ID",
         "AOG",
         {{"ID", 1}, {"AOG", "9999"}, {"orgname", "Renamed"}},
         "text 9001",
         "SELECT orgname FROM CUSTOMERS WHERE ID=1",
         "Renamed"},
        {"with another key the member ID is not written",
         "USERS",
         "email",
         "ID",
         {{"ID", 99}, {"email", "ignored-id@example.test"}},
         "number 8",
         "SELECT COUNT(*) FROM USERS WHERE ID=99",
         "0"},
        {"a non-unique key edits one row only",
         "USERS",
         "CUSTOMER",
         "ID",
         {{"CUSTOMER", 1}, {"isadmin", 7}},
         "number 1",
         "SELECT GROUP_CONCAT(COALESCE(isadmin, 'n') ORDER BY ID) FROM USERS WHERE ID <= 3",
         "7,0,n"},
        {"64-bit number",
         "MEASURES",
         "ID",
         "counter",
         {{"ID", 2}, {"counter", 9007199254740000.0}},
         "number 9007199254740000",
         "SELECT counter FROM MEASURES WHERE ID=2",
         "9007199254740000"},
        {"float stays a float",
         "MEASURES",
         "ID",
         "level",
         {{"ID", 2}, {"level", 0.1}},
         "number 0.10000000000000001",
         "SELECT level FROM MEASURES WHERE ID=2",
         "0.1"},
        {"a whole number into a text column",
         "SETTINGS",
         "NAME",
         "VAL",
         {{"NAME", "input"}, {"VAL", 3}},
         "text 3",
         "SELECT VAL FROM SETTINGS WHERE NAME='input'",
         "3"},
        {"a Boolean into an integer column",
         "MEASURES",
         "ID",
         "flag",
         {{"ID", 2}, {"flag", true}},
         "number 1",
         "SELECT flag FROM MEASURES WHERE ID=2",
         "1"},
        {"null clears a column",
         "DEVICES",
         "ID",
         "ID",
         {{"ID", 1}, {"notes", QJsonValue::Null}},
         "number 1",
         "SELECT notes FROM DEVICES WHERE ID=1",
         "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client takes the return field before the key field, the reverse of the Case's member
        // order.
        const QVariant r = client->UpdateTable(c.table, json(c.row), c.rf, c.kf);
        EXPECT_EQ(describe(r), c.answer);
        // db->value gives the single value as text, "<null>" for SQL NULL as the last case shows;
        // the error text is printed in case the check query itself fails.
        EXPECT_EQ(db->value(c.check), c.expected) << db->errorString().toStdString();
    }
}

// On the service itself the row comes last; UpdateTable with key "ID" answers as UpdateTableRF
// with key and return field "ID": -1 inserts (ids 4 then 5) and 2 edits row 2.
TEST_F(TableHostTest, UpdateTableIsUpdateTableRFWithID)
{
    const QString row1 = json({{"ID", -1}, {"email", "a@example.test"}});
    const QString row2 = json({{"ID", 2}, {"firstname", "Jo"}});
    EXPECT_EQ(describe(client->svc()->UpdateTable(QStringLiteral("USERS"), QStringLiteral("ID"), row1)),
              QStringLiteral("number 4"));
    EXPECT_EQ(describe(client->svc()->UpdateTableRF(QStringLiteral("USERS"), QStringLiteral("ID"), QStringLiteral("ID"),
                                                    row1)),
              QStringLiteral("number 5"));
    EXPECT_EQ(describe(client->svc()->UpdateTable(QStringLiteral("USERS"), QStringLiteral("ID"), row2)),
              QStringLiteral("number 2"));
    EXPECT_EQ(describe(client->svc()->UpdateTableRF(QStringLiteral("USERS"), QStringLiteral("ID"), QStringLiteral("ID"),
                                                    row2)),
              QStringLiteral("number 2"));
}

// A date-time goes in as a TDateTime day count and the return field "updated" comes back as one;
// comparing both in milliseconds avoids floating-point noise in the fraction of a day.
TEST_F(TableHostTest, DayCountIntoDateTimeReadsBackToTheMillisecond)
{
    const QDate date(2025, 6, 1);
    const QTime time(12, 34, 56, 789);
    const TDateTime t = toTDateTime(date, time);
    const QVariant r = client->UpdateTable(QStringLiteral("DEVICES"), json({{"ID", 3}, {"updated", double(t)}}),
                                           QStringLiteral("updated"), QStringLiteral("ID"));
    ASSERT_TRUE(r.canConvert<double>()) << describe(r).toStdString();
    EXPECT_EQ(tDateTimeMs(r.toDouble()), tDateTimeMs(t));
    // %f formats microseconds, so 789 ms shows as .789000.
    EXPECT_EQ(db->value(QStringLiteral("SELECT DATE_FORMAT(updated, '%Y-%m-%d %H:%i:%s.%f') FROM DEVICES WHERE ID=3")),
              QStringLiteral("2025-06-01 12:34:56.789000"));
    // An ISO text goes in as the same instant.
    client->UpdateTable(QStringLiteral("DEVICES"), json({{"ID", 2}, {"updated", "2024-02-29T23:59:59.001"}}),
                        QStringLiteral("ID"), QStringLiteral("ID"));
    // The ISO text's .001 is stored as the same millisecond, with no zone shift.
    EXPECT_EQ(db->value(QStringLiteral("SELECT DATE_FORMAT(updated, '%Y-%m-%d %H:%i:%s.%f') FROM DEVICES WHERE ID=2")),
              QStringLiteral("2024-02-29 23:59:59.001000"));
}

// dump() is taken before and compared after, so no refused write may leave any change in any
// table.
TEST_F(TableHostTest, RefusedWritesAnswerNullAndChangeNothing)
{
    const QString before = dump();
    struct Case {
        const char* name;
        QString table, kf, rf, row;
    };
    // A missing numeric key means an insert (see the write cases above), but a missing text key is
    // refused: there is no new value to give it.
    const std::vector<Case> cases = {
        {"a table that is not served", "mysql.user", "ID", "ID", json({{"ID", 1}})},
        {"a key field that is no column", "USERS", "nope", "ID", json({{"nope", 1}, {"email", "x"}})},
        {"a return field that is no column", "USERS", "ID", "nope", json({{"ID", 1}, {"email", "x"}})},
        {"a text key missing", "SETTINGS", "NAME", "NAME", json({{"VAL", "x"}})},
        {"text that is no object", "USERS", "ID", "ID", "[1,2]"},
        {"text that is no JSON", "USERS", "ID", "ID", "{\"ID\":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every refusal answers a null variant, not an invalid one or an error text.
        EXPECT_EQ(describe(client->UpdateTable(c.table, c.row, c.rf, c.kf)), QStringLiteral("null"));
    }
    EXPECT_EQ(dump(), before);
}

// Every hostile read must answer the same fixed "query failed", and every hostile write null,
// whatever part of the request carries the attack.
TEST_F(TableHostTest, InjectionIsRefusedWithAGenericAnswerAndChangesNothing)
{
    const QString before = dump();
    struct Read {
        const char* name;
        QString table, filter;
    };
    // The filter cases cover stacked statements, all three comment forms, UNION, sub-selects,
    // function calls, a quote or backslash leaving a literal, an unknown column and a comparison
    // of two literals.
    const std::vector<Read> reads = {
        {"a stacked statement in a table name", "USERS; DROP TABLE USERS", ""},
        {"a backquote in a table name", "USERS` WHERE 1=1; DELETE FROM `USERS", ""},
        {"a table of another database", "mysql.user", ""},
        {"a stacked statement in a filter", "USERS", "ID = 1; DELETE FROM USERS"},
        {"a comment sequence", "USERS", "ID = 1 -- AND pw = 'x'"},
        {"a block comment", "USERS", "ID = 1 /* */ OR 1 = 1"},
        {"a hash comment", "USERS", "ID = 1 # x"},
        {"a UNION", "USERS", "ID = 1 UNION SELECT pw FROM USERS"},
        {"an extractvalue call that would carry a PIN", "USERS",
         "ID = 1 AND extractvalue(1, concat(0x7e, (SELECT pw FROM USERS LIMIT 1)))"},
        {"a sub-select", "USERS", "ID = (SELECT ID FROM USERS LIMIT 1)"},
        {"a quote breaking out of a literal", "USERS", "email = 'x' OR '1'='1"},
        {"an unknown column", "USERS", "secret = 1"},
        {"a comparison without a column", "USERS", "1 = 1"},
        {"a backslash escape", "USERS", "email = 'x\\' OR 1=1 -- '"},
        {"a function in place of a column", "USERS", "sleep(5) = 0"},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        const QString a = client->GetTable(r.table, r.filter);
        EXPECT_EQ(a, QStringLiteral("query failed"));
        // The answer must not carry a column's content, such as a PIN read out through an error
        // message.
        EXPECT_FALSE(a.contains(QStringLiteral("pin")));
    }
    // Table info refuses a backquoted table name in the same way as reads do.
    EXPECT_EQ(client->GetTableInfo(QStringLiteral("USERS` LIMIT 0; DROP TABLE USERS; --")),
              QStringLiteral("query failed"));

    struct Write {
        const char* name;
        QString table, kf, row;
    };
    const std::vector<Write> writes = {
        {"a stacked statement in a table name", "USERS; DROP TABLE USERS", "ID", json({{"ID", 1}, {"email", "x"}})},
        {"an unknown key field", "USERS", "ID` = 1 OR 1 = 1; --", json({{"ID", 1}, {"email", "x"}})},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        // The return field is "ID" for both writes; only the table or the key field is hostile.
        EXPECT_EQ(describe(client->UpdateTable(w.table, w.row, QStringLiteral("ID"), w.kf)), QStringLiteral("null"));
    }
    EXPECT_EQ(dump(), before);

    // A quote in a key value is a value like any other: it finds no row and becomes a new one,
    // and every other row stays as it was.
    EXPECT_EQ(
        describe(client->UpdateTable(QStringLiteral("USERS"), json({{"email", "' OR '1'='1"}, {"firstname", "M"}}),
                                     QStringLiteral("ID"), QStringLiteral("email"))),
        QStringLiteral("number 4"));
    // The quoted text matched no row as a key: exactly one row, the new ID 4, has firstname M.
    EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM USERS WHERE firstname = 'M'")), QStringLiteral("1"));
    EXPECT_EQ(db->value(QStringLiteral("SELECT email FROM USERS WHERE ID = 4")), QStringLiteral("' OR '1'='1"));
    // The inserted row is removed so that the dump can be compared with the one taken at the
    // start.
    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM USERS WHERE ID = 4")));
    EXPECT_EQ(dump(), before);

    // The database's own message is the log's only.
    bool logged = false;
    // At least one log entry names an error or a refusal; the tests below check what such entries
    // leave out.
    for (const LogCall& c : log.calls())
        logged = logged || c.name.startsWith(QStringLiteral("ERROR ")) ||
            c.value.toString().contains(QStringLiteral("refused"));
    EXPECT_TRUE(logged);
}

// Each write carries a member that is no USERS column; the row is still written, the member is
// logged by its name, and its value, PIN-7731, appears in no log record.
TEST_F(TableHostTest, MembersThatAreNoColumnsAreSkippedAndLoggedByNameOnly)
{
    struct Case {
        const char* name;
        QString row;
        QString skipped; // the member's name, as the log must have it
        QString firstname; // USERS row 1 afterwards
    };
    // Only the first case sets firstname; the later ones must leave "Ann" in place.
    const std::vector<Case> cases = {
        {"a misspelt column beside a real one", json({{"ID", 1}, {"firstname", "Ann"}, {"pinn", "PIN-7731"}}), "pinn",
         "Ann"},
        {"a name that would break out of its quotes", json({{"ID", 1}, {"email`='x', pw='y", "PIN-7731"}}),
         "email`='x', pw='y", "Ann"},
        {"no column but the key", json({{"ID", 1}, {"nosuch", "PIN-7731"}}), "nosuch", "Ann"},
    };
    // The pw column must end as it began, even when a member's name tries to reach it.
    const QString pinBefore = db->value(QStringLiteral("SELECT pw FROM USERS WHERE ID = 1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the checks below see only this write's log.
        log.clear();
        EXPECT_EQ(
            describe(client->UpdateTable(QStringLiteral("USERS"), c.row, QStringLiteral("ID"), QStringLiteral("ID"))),
            QStringLiteral("number 1"));
        EXPECT_EQ(db->value(QStringLiteral("SELECT firstname FROM USERS WHERE ID = 1")), c.firstname);
        bool named = false;
        for (const LogCall& call : log.calls()) {
            // Name and value are joined so that one search covers both fields of the record.
            const QString record = call.name + QLatin1Char(' ') + call.value.toString();
            named = named || record.contains(c.skipped);
            EXPECT_FALSE(record.contains(QStringLiteral("PIN-7731"))) << record.toStdString();
        }
        EXPECT_TRUE(named);
    }
    EXPECT_EQ(db->value(QStringLiteral("SELECT pw FROM USERS WHERE ID = 1")), pinBefore);
}

TEST_F(TableHostTest, DatabaseErrorsAreLoggedWithoutTheStatementsValues)
{
    // The server refuses the value and its message would quote it.
    log.clear();
    // counter is a numeric column and the server refuses the text, so the write answers null.
    EXPECT_EQ(describe(client->UpdateTable(QStringLiteral("MEASURES"), json({{"ID", 1}, {"counter", "PIN-7731"}}),
                                           QStringLiteral("ID"), QStringLiteral("ID"))),
              QStringLiteral("null"));
    bool statement = false;
    for (const LogCall& call : log.calls()) {
        const QString record = call.name + QLatin1Char(' ') + call.value.toString();
        EXPECT_FALSE(record.contains(QStringLiteral("PIN-7731"))) << record.toStdString();
        // The logged statement must show its placeholders ("= ?") instead of the values, with the
        // server's error as the value.
        statement = statement ||
            (call.name.startsWith(QStringLiteral("ERROR UPDATE")) && call.name.contains(QStringLiteral("= ?")) &&
             call.value.toString().startsWith(QStringLiteral("error 1")));
    }
    EXPECT_TRUE(statement);
}

// Twenty writers post the same new mac at once; all must succeed, exactly one row is inserted, and
// all twenty answer its ID 4.
TEST_F(TableHostTest, ParallelWritesOfOneNewKeyInsertOnce)
{
    // "mac" is no key of the table: nothing but the writer stops a second insert.
    std::vector<std::future<HttpResponse>> calls;
    for (int i = 0; i < 20; ++i)
        calls.push_back(std::async(std::launch::async, [this, i] {
            return post(QStringLiteral("UpdateTableRF"),
                        {{"atable", "DEVICES"},
                         {"aKF", "mac"},
                         {"aRF", "ID"},
                         {"aJO", json({{"mac", "02:00:00:00:00:99"}, {"name", QStringLiteral("race %1").arg(i)}})}});
        }));
    // The set keeps each distinct body once, so a single member means every writer got the same
    // answer.
    QSet<QByteArray> answers;
    for (auto& c : calls) {
        const HttpResponse r = c.get();
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        answers << r.body;
    }
    EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM DEVICES WHERE mac = '02:00:00:00:00:99'")),
              QStringLiteral("1"));
    EXPECT_EQ(answers, QSet<QByteArray> {R"({"value":4})"});
}

// Four rounds, each with a new name, of sixteen writers on the same primary key: one row per name,
// its value from one of the writers, and every writer answering the name.
TEST_F(TableHostTest, ParallelWritesOfOneNewUniqueKeyInsertOnceAndEditIt)
{
    // "NAME" is the table's primary key: no lock, the database lets one writer insert and the
    // others find the row after their insert was refused and edit it.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("race%1").arg(round);
        std::vector<std::future<HttpResponse>> calls;
        for (int i = 0; i < 16; ++i)
            calls.push_back(std::async(std::launch::async, [this, i, &name] {
                return post(QStringLiteral("UpdateTableRF"),
                            {{"atable", "SETTINGS"},
                             {"aKF", "NAME"},
                             {"aRF", "NAME"},
                             {"aJO", json({{"NAME", name}, {"VAL", QStringLiteral("writer %1").arg(i)}})}});
            }));
        QSet<QByteArray> answers;
        for (auto& c : calls) {
            const HttpResponse r = c.get();
            EXPECT_EQ(r.status, 200) << r.body.toStdString();
            answers << r.body;
        }
        // Sixteen answers collapse into one body that carries the name, so even the writers whose
        // insert was refused returned the row's key.
        EXPECT_EQ(answers, QSet<QByteArray> {QStringLiteral(R"({"value":"%1"})").arg(name).toUtf8()});
        EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM SETTINGS WHERE NAME = '%1'").arg(name)),
                  QStringLiteral("1"));
        EXPECT_TRUE(db->value(QStringLiteral("SELECT VAL FROM SETTINGS WHERE NAME = '%1'").arg(name))
                        .startsWith(QStringLiteral("writer ")));
    }
    // A refused insert that becomes an edit is no error.
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
}

// The writer is used directly on SETTINGS with key NAME and return field VAL: "volume" exists (an
// edit) and "kept" is new (an insert), so both kinds of statement exist before the connection is
// killed.
TEST_F(TableHostTest, WritesGoOnAfterTheServerDroppedTheConnection)
{
    std::unique_ptr<TTableWriter> w(newObject<TTableWriter>());
    w->tn = QStringLiteral("SETTINGS");
    w->kf = QStringLiteral("NAME");
    w->RF = QStringLiteral("VAL");
    const auto write = [&w](const QString& name, const QString& val) {
        return describe(w->WriteObject(QJsonObject {{"NAME", name}, {"VAL", val}}));
    };
    // Every statement of a write is prepared once and kept: an insert and an edit.
    EXPECT_EQ(write(QStringLiteral("volume"), QStringLiteral("41")), QStringLiteral("text 41"));
    EXPECT_EQ(write(QStringLiteral("kept"), QStringLiteral("a")), QStringLiteral("text a"));
    // The writer's own connection id, read through its query object, names the session to kill.
    ASSERT_TRUE(w->getq()->exec(QStringLiteral("SELECT CONNECTION_ID()")) && w->getq()->next());
    const QString id = w->getq()->value(0).toString();
    // Releases the result set so the query object is idle when its connection goes away.
    w->getq()->finish();
    // The kill runs on the fixture's separate connection, not the writer's.
    ASSERT_TRUE(db->exec(QStringLiteral("KILL ") + id)) << db->errorString().toStdString();

    // An edit and then an insert after the kill must both succeed with no logged error, and the
    // final listing shows both along with the untouched "input=line".
    EXPECT_EQ(write(QStringLiteral("volume"), QStringLiteral("42")), QStringLiteral("text 42"));
    EXPECT_EQ(write(QStringLiteral("after"), QStringLiteral("b")), QStringLiteral("text b"));
    EXPECT_EQ(db->column(QStringLiteral("SELECT CONCAT(NAME, '=', VAL) FROM SETTINGS ORDER BY NAME")),
              (QStringList {QStringLiteral("after=b"), QStringLiteral("input=line"), QStringLiteral("kept=a"),
                            QStringLiteral("volume=42")}));
    for (const QString& e : log.errors())
        ADD_FAILURE() << e.toStdString();
}

// RemoveRecords given only -1, or nothing, runs no DELETE at all; given {1, -1, 3} it runs exactly
// one DELETE, leaving only row 2.
TEST_F(TableHostTest, RemoveRecordsDeletesTheGivenIdsAndRunsNothingForNone)
{
    std::unique_ptr<TTableWriter> w(newObject<TTableWriter>());
    w->tn = QStringLiteral("DEVICES");
    const auto deletes = [&w] {
        // Session counters are per connection, so Com_delete is read on the writer's own
        // connection; -1 means the status row was missing.
        w->getq()->exec(QStringLiteral("SHOW SESSION STATUS LIKE 'Com_delete'"));
        return w->getq()->next() ? w->getq()->value(1).toInt() : -1;
    };
    const int before = deletes();
    w->RemoveRecords({-1});
    w->RemoveRecords({});
    EXPECT_EQ(deletes(), before);
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
    w->RemoveRecords({1, -1, 3});
    EXPECT_EQ(deletes(), before + 1);
    EXPECT_EQ(db->column(QStringLiteral("SELECT ID FROM DEVICES ORDER BY ID")), QStringList {QStringLiteral("2")});
}

// The host in a zone whose clocks skip an hour (Berlin, 29 March 2026, 02:00-03:00) and show one
// twice (25 October 2026), from before the host starts: date-times are wall times in no zone, so
// a value in either hour is read by the hot table and counted by GetTable as that wall time, and
// written as a day count or as an ISO text it is stored as that wall time.
class TableHostInBerlin : public TableHostTest {
protected:
    // The zone data is checked before the base SetUp starts the host, so the host never runs in a
    // zone that lacks the shifts under test.
    void SetUp() override
    {
        ASSERT_TRUE(LocalZone::berlinSkipsItsSpringHour()) << "no zone data for Europe/Berlin";
        TableHostTest::SetUp();
    }
    // A member, so it is constructed with the fixture, before SetUp runs and the host starts.
    LocalZone zone {"Europe/Berlin"};
};

// Rows are inserted as wall-time texts with ids 10, 20, 30 and 40; the hot table must deliver them
// as day counts, a filter must find each by its text, and day-count and ISO writes at id+1 and
// id+2 must store the same text.
TEST_F(TableHostInBerlin, DateTimesAreWallTimesInEveryZone)
{
    struct Case {
        const char* name;
        int id;
        QDate date;
        QTime time;
        QString stored; // as the server formats it
    };
    const std::vector<Case> cases = {
        {"in the skipped hour", 10, QDate(2026, 3, 29), QTime(2, 30), "2026-03-29 02:30:00.000000"},
        {"in the hour shown twice", 20, QDate(2026, 10, 25), QTime(2, 30, 0, 250), "2026-10-25 02:30:00.250000"},
        {"the first day", 30, QDate(1, 1, 1), QTime(0, 0), "0001-01-01 00:00:00.000000"},
        {"the last millisecond", 40, QDate(9999, 12, 31), QTime(23, 59, 59, 999), "9999-12-31 23:59:59.999000"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(
            db->exec(QStringLiteral("INSERT INTO MEASURES (ID, taken) VALUES (%1, '%2')").arg(c.id).arg(c.stored)));
    ASSERT_TRUE(client->StartHotTable(QStringLiteral("MEASURES"), 10000, true, false));
    QJsonArray rows;
    // Polls up to 600 times at 10 ms until the hot table shows the table's two fixture rows plus
    // the four inserted ones.
    for (int i = 0; i < 600 && rows.size() != 2 + int(cases.size()); ++i) {
        rows = QJsonDocument::fromJson(client->GetHotTable(QStringLiteral("MEASURES"), nullptr).toUtf8()).array();
        if (rows.size() != 2 + int(cases.size()))
            QThread::msleep(10);
    }
    ASSERT_EQ(rows.size(), 2 + int(cases.size()));
    const QString stored =
        QStringLiteral("SELECT DATE_FORMAT(taken, '%Y-%m-%d %H:%i:%s.%f') FROM MEASURES WHERE ID=%1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected day count for this wall time, compared in milliseconds with what the hot
        // table delivered.
        const TDateTime t = toTDateTime(c.date, c.time);
        // Read by the hot table, and found by a filter on its wall time.
        QJsonObject row;
        // Finds the case's row by ID; if none matches, row stays empty and the isDouble check
        // fails with the row printed.
        for (const QJsonValue& r : rows)
            if (r.toObject().value("ID").toInt() == c.id)
                row = r.toObject();
        EXPECT_TRUE(row.value("taken").isDouble()) << json(row).toStdString();
        EXPECT_EQ(tDateTimeMs(row.value("taken").toDouble()), tDateTimeMs(t));
        EXPECT_EQ(client->GetTable(QStringLiteral("MEASURES"), QStringLiteral("taken = '%1'").arg(c.stored)),
                  QStringLiteral("OK 1 records"));
        // Written as a day count, and as an ISO text.
        client->UpdateTable(QStringLiteral("MEASURES"), json({{"ID", c.id + 1}, {"taken", double(t)}}),
                            QStringLiteral("ID"), QStringLiteral("ID"));
        EXPECT_EQ(db->value(stored.arg(c.id + 1)), c.stored);
        // Builds the ISO text, e.g. "2026-03-29T02:30:00.000" for the skipped hour.
        const QString iso = c.date.toString(Qt::ISODate) + u'T' + c.time.toString(Qt::ISODateWithMs);
        client->UpdateTable(QStringLiteral("MEASURES"), json({{"ID", c.id + 2}, {"taken", iso}}), QStringLiteral("ID"),
                            QStringLiteral("ID"));
        EXPECT_EQ(db->value(stored.arg(c.id + 2)), c.stored);
    }
}

} // namespace
