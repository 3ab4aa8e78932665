// The project's table client against the real host over the MariaDB fixture: every operation of
// the client, as the fixture-backed client tests make them, answered by the host.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "core/objects/tao.h"
#include "services/client/ws/txwsconnectinfo.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace {
// A row of the MEASURES table, written by the client's object form.
class tTestMeasure : public TAO {
    ZR_OBJECT(tTestMeasure, TAO)
public:
    QString name;
    double level = 0;
};
} // namespace

// Registers the test class under "x.test" with two properties. Their names match the MEASURES
// columns `name` and `level`, which the final query reads back.
ZR_REGISTER(tTestMeasure, "x.test")
{
    c.prop("name", &tTestMeasure::name);
    c.prop("level", &tTestMeasure::level);
}

namespace {
// A variant answer as one line.
QString described(const QVariant& v)
{
    // The checks run in order: an invalid variant, then null or nullptr, then text, then anything
    // else, which is printed with toString. So a returned QString "on" gives "text on", and a
    // numeric 3 gives "number 3".
    if (!v.isValid())
        return QStringLiteral("unassigned");
    if (v.isNull() || v.metaType().id() == QMetaType::Nullptr)
        return QStringLiteral("null");
    if (v.metaType().id() == QMetaType::QString)
        return QStringLiteral("text ") + v.toString();
    return QStringLiteral("number ") + v.toString();
}

// A hot table's answer as its row count and first row's key, or what it was when not an array.
QString rowsOf(const QString& text)
{
    const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8());
    // A non-array answer is reported with its first 80 characters, so a failure shows what came
    // back. Otherwise the result is the row count and the first row's NAME, or "-" when empty. Two
    // SETTINGS rows headed by "input" give "2 rows, first input".
    if (!d.isArray())
        return QStringLiteral("not an array: ") + text.left(80);
    const QJsonArray a = d.array();
    return QStringLiteral("%1 rows, first %2")
        .arg(a.size())
        .arg(a.isEmpty() ? QStringLiteral("-") : a.first().toObject().value(QStringLiteral("NAME")).toString());
}

TEST_F(TableHostTest, EveryOperationOfTheTableClientAgainstTheHost)
{
    // Emptying the link table is what makes its hot count 0 and its empty GetHotTable, GetHotRow
    // and GetTable answers hold.
    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM LINKUsersDevices")));
    std::unique_ptr<tTestMeasure> measure(newObject<tTestMeasure>());
    // "5003" is the value the final queries look for in MEASURES.AOG, the key field of both object
    // writes.
    measure->setAOGS(QStringLiteral("5003"));
    measure->name = QStringLiteral("third");
    measure->level = 2.5;
    struct Row {
        const char* name;
        std::function<QString()> call;
        QString answer;
    };
    // The readers read their tables once before the hot calls are asked.
    EXPECT_TRUE(client->StartHotTable("SETTINGS", 10000, true, false));
    EXPECT_TRUE(client->StartHotTable("LINKUsersDevices", 10000, true, false));
    QElapsedTimer t;
    t.start();
    // Polls every 50 ms for up to 15 s. When the time runs out the loop still ends, so a slow
    // reader shows up as failed rows rather than a hang.
    while ((client->GetHotTableCount("SETTINGS") != 2 || client->GetHotTableCount("LINKUsersDevices") != 0) &&
           t.elapsed() < 15000)
        QThread::msleep(50);
    // Each row's lambda runs only in the loop below, in listed order, so later rows depend on
    // earlier ones. The JSON edit finds the "mute" row the previous row created by its key NAME
    // and returns the new VAL, "off". The second object write returns its `name` field, "third".
    const std::vector<Row> rows = {
        {"StartHotTable of a table not served",
         [&] { return QString::number(client->StartHotTable("NOSUCH", 1000, true, false)); }, "0"},
        {"GetHotTable", [&] { return rowsOf(client->GetHotTable("SETTINGS", nullptr)); }, "2 rows, first input"},
        {"GetHotTable of an empty table", [&] { return client->GetHotTable("LINKUsersDevices", nullptr); }, "[]"},
        {"GetHotTable of a table not served", [&] { return client->GetHotTable("NOSUCH", nullptr); }, ""},
        {"GetHotRow", [&] { return rowsOf(u'[' + client->GetHotRow("SETTINGS") + u']'); }, "1 rows, first input"},
        {"GetHotRow of an empty table", [&] { return client->GetHotRow("LINKUsersDevices"); }, ""},
        {"GetHotTableCount", [&] { return QString::number(client->GetHotTableCount("SETTINGS")); }, "2"},
        {"GetHotTableCount of an empty table",
         [&] { return QString::number(client->GetHotTableCount("LINKUsersDevices")); }, "0"},
        {"GetHotTableCount of a table not served", [&] { return QString::number(client->GetHotTableCount("NOSUCH")); },
         "-1"},
        {"GetTable", [&] { return client->GetTable("USERS", "CUSTOMER = 1"); }, "OK 2 records"},
        {"GetTable of an empty table", [&] { return client->GetTable("LINKUsersDevices", ""); }, ""},
        {"GetTable into an object", [&] { return client->GetTable("DEVICES", nullptr, "ID = 1"); }, "OK 1 records"},
        {"GetTableInfo", [&] { return client->GetTableInfo("SETTINGS"); }, "NAME\r\nVAL\r\nID"},
        {"EchoString", [&] { return client->EchoString(QStringLiteral("gr\u00fc\u00dfe")); },
         QStringLiteral("gr\u00fc\u00dfe")},
        {"UpdateTable with the row's JSON text, a new row",
         [&] {
             return described(client->UpdateTable("SETTINGS", R"({"NAME":"mute","VAL":"on","ID":3})", "VAL", "NAME"));
         },
         "text on"},
        {"UpdateTable with the row's JSON text, an edit",
         [&] { return described(client->UpdateTable("SETTINGS", R"({"NAME":"mute","VAL":"off"})", "VAL", "NAME")); },
         "text off"},
        {"UpdateTable with an object", [&] { return described(client->UpdateTable("MEASURES", measure.get(), "AOG")); },
         "number 3"},
        {"UpdateTable with an object and a return field",
         [&] { return described(client->UpdateTable("MEASURES", measure.get(), "name", "AOG")); }, "text third"},
        {"Sum", [&] { return QString::number(client->svc()->Sum(1.5, 2.25)); }, "3.75"},
        {"HasWS", [&] { return QString::number(client->svc()->HasWS()); }, "0"},
        {"WSConnectInfo without a side channel",
         [&] {
             // With no side channel on the host, which HasWS reports as 0, WSConnectInfo returns
             // false and the row expects "none".
             std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
             return client->svc()->WSConnectInfo(*info) ? QStringLiteral("endpoint") : QStringLiteral("none");
         },
         "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.answer);
    }
    QSqlQuery q(db->db());
    // The database is read directly over the fixture's connection. "off/third/2.5" proves the edit
    // replaced "on" and that the object's fields were stored.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT CONCAT(s.VAL, '/', m.name, '/', m.level) FROM SETTINGS s, MEASURES m "
                                      "WHERE s.NAME = 'mute' AND m.AOG = '5003'")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("off/third/2.5"));
    // The second write of the object edited the row the first one made.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM MEASURES WHERE AOG = '5003'")));
    ASSERT_TRUE(q.next());
    // A count of 1 shows that the write keyed on AOG updated the existing row instead of inserting
    // a second one.
    EXPECT_EQ(q.value(0).toInt(), 1);
}
} // namespace
