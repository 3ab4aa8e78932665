// The private MariaDB server the table-service tests run against: reachable on loopback only,
// its password kept from others, the Plexo tables with their exact names and our rows, and
// scratch databases that are copies of it and go away again.
#include "tests/support/peers/mariadbfixture.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace {

// Finds the fixture's server; a failed find is recorded as a non-fatal failure with its reason,
// and the default server is still returned, so each caller goes on and fails at its own checks.
MariaDbServer fixtureServer()
{
    MariaDbServer s;
    QString why;
    EXPECT_TRUE(MariaDbServer::find(s, &why)) << why.toStdString();
    return s;
}

TEST(MariaDbFixture, ListensOnLoopbackWithAnOwnerOnlyPassword)
{
    const MariaDbServer s = fixtureServer();
    EXPECT_EQ(s.host, QStringLiteral("127.0.0.1"));
    QString why;
    EXPECT_FALSE(s.password(&why).isEmpty()) << why.toStdString();
    // The mask keeps only the group and other read and write bits, so an empty result means no one
    // but the owner may read or write the password file.
    EXPECT_EQ(QFileInfo(s.passwordFile).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // The connection has its own name and is torn down in a set order at the end: closed, the
    // handle emptied, then the name removed, because Qt's removeDatabase warns while any handle
    // still refers to the connection.
    QSqlDatabase d = s.open(QStringLiteral("fixture_bind"));
    ASSERT_TRUE(d.isOpen()) << d.lastError().text().toStdString();
    QSqlQuery q(d);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT @@bind_address, @@character_set_server, @@lower_case_table_names")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("utf8mb4"));
    EXPECT_EQ(q.value(2).toInt(), 0); // "USERS" and "users" are different tables
    q.finish();
    d.close();
    d = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fixture_bind"));
}

TEST(MariaDbFixture, WrongPasswordIsRefused)
{
    MariaDbServer s = fixtureServer();
    // Built by hand rather than through open, with every setting but the password taken from the
    // fixture, so only the password can explain the refusal.
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("fixture_wrong"));
    d.setHostName(s.host);
    d.setPort(s.port);
    d.setUserName(s.user);
    d.setPassword(QStringLiteral("not-the-password"));
    d.setDatabaseName(s.database);
    EXPECT_FALSE(d.open());
    d = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fixture_wrong"));
}

TEST(MariaDbFixture, HasThePlexoTablesWithTheirColumnsAndRows)
{
    // Works on a scratch copy, so these reads go through the same path the other tests use.
    ScratchDatabase db(QStringLiteral("fixture"));
    ASSERT_TRUE(db.ok()) << db.errorString().toStdString();

    struct Case {
        const char* table;
        QStringList columns;
        int rows;
    };
    const std::vector<Case> cases = {
        {"USERS", {"ID", "AOG", "CUSTOMER", "email", "pw", "avatarurl", "firstname", "lastname", "isadmin"}, 3},
        {"CUSTOMERS",
         {"ID", "AOG", "isOrg", "OWNER", "orgname", "orgcontact", "orgaddress", "orgcountry", "orgpostcode",
          "orgdomain"},
         2},
        {"DEVICES",
         {"ID", "AOG", "CUSTOMER", "CUSER", "deviceid", "notes", "info", "name", "kind", "ip", "updated", "mac"},
         3},
        {"LINKUsersDevices", {"ID", "AOG", "ID1", "ID2"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        QSqlQuery q(db.db());
        // LIMIT 0 returns no rows but still describes the result, so the record lists the column
        // names in the table's order.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT * FROM `%1` LIMIT 0").arg(QLatin1String(c.table))))
            << q.lastError().text().toStdString();
        QStringList names;
        for (int i = 0; i < q.record().count(); ++i)
            names << q.record().fieldName(i);
        EXPECT_EQ(names, c.columns);
        // value gives the first column of the first row as text, and "<error>" when the server
        // refuses the statement, which the check just below relies on.
        EXPECT_EQ(db.value(QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(QLatin1String(c.table))),
                  QString::number(c.rows));
        // The exact case is the name: another case is another (missing) table.
        EXPECT_EQ(db.value(QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(QString::fromLatin1(c.table).toLower())),
                  QStringLiteral("<error>"));
    }
    EXPECT_EQ(db.value(QStringLiteral("SELECT lastname FROM USERS WHERE ID=2")), QStringLiteral("Lefèvre"));
    // Only the first 23 characters, the date and time to the millisecond in ISO form with a T, are
    // compared.
    EXPECT_EQ(db.value(QStringLiteral("SELECT updated FROM DEVICES WHERE ID=1")).left(23),
              QStringLiteral("2025-03-14T09:26:53.589"));
}

TEST(MariaDbFixture, ScratchDatabasesAreSeparateAndDropped)
{
    QString first;
    {
        // Two copies with the same prefix must still be two databases: emptying USERS in a leaves
        // b's 3 rows.
        ScratchDatabase a(QStringLiteral("sep"));
        ScratchDatabase b(QStringLiteral("sep"));
        ASSERT_TRUE(a.ok() && b.ok()) << a.errorString().toStdString() << b.errorString().toStdString();
        first = a.name();
        ASSERT_TRUE(a.exec(QStringLiteral("DELETE FROM USERS")));
        EXPECT_EQ(a.value(QStringLiteral("SELECT COUNT(*) FROM USERS")), QStringLiteral("0"));
        EXPECT_EQ(b.value(QStringLiteral("SELECT COUNT(*) FROM USERS")), QStringLiteral("3"));
        // A copy keeps the key's automatic numbering.
        ASSERT_TRUE(b.exec(QStringLiteral("INSERT INTO USERS (email) VALUES ('new@example.test')")));
        // b's copy had 3 rows, so the new row must get 4, one past the copied numbering rather
        // than a restart at 1.
        EXPECT_EQ(b.value(QStringLiteral("SELECT MAX(ID) FROM USERS")), QStringLiteral("4"));
    }
    // a and b were destroyed at the end of the block; c is a fresh copy used to check that a's
    // database is gone.
    ScratchDatabase c(QStringLiteral("check"));
    ASSERT_TRUE(c.ok()) << c.errorString().toStdString();
    EXPECT_EQ(
        c.value(QStringLiteral("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='%1'").arg(first)),
        QStringLiteral("0"));
    // The fixture's own database is untouched by the scratch copies.
    EXPECT_EQ(c.value(QStringLiteral("SELECT COUNT(*) FROM `%1`.USERS").arg(c.server().database)), QStringLiteral("3"));
}

} // namespace
