// The statements a connection keeps prepared, when the server will hold no more of them
// (max_prepared_stmt_count): the connection gives its kept ones back and prepares once more, so
// that neither its own calls nor another program's statements are refused for as long as it runs.
// The limit is the server's for every connection: this program's own server is used.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "services/host/table/txdb.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

std::unique_ptr<PrivateMariaDb> g_server;

class FullStatementCacheTest : public TableHostTest {
protected:
    static void SetUpTestSuite() { g_server = std::make_unique<PrivateMariaDb>(); }
    static void TearDownTestSuite() { g_server.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(g_server && g_server->ok()) << "the private MariaDB server did not start";
        TableHostTest::SetUp();
    }
    void TearDown() override
    {
        db->exec(QStringLiteral("SET GLOBAL max_prepared_stmt_count = 16382"));
        TableHostTest::TearDown();
    }
    int serverStatements()
    {
        return db
            ->value(QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                   "WHERE VARIABLE_NAME = 'PREPARED_STMT_COUNT'"))
            .toInt();
    }
};

TEST_F(FullStatementCacheTest, TheKeptStatementsAreGivenBackWhenTheServerHoldsNoMore)
{
    // Statements kept by this thread's connection, one per filter shape.
    {
        std::unique_ptr<txdb> d(newObject<txdb>());
        ASSERT_TRUE(d->c.isOpen());
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(d->kq(QStringLiteral("SELECT COUNT(*) FROM USERS WHERE ID > ? + %1").arg(i), {0}), 1);
        }
    }
    const int held = serverStatements();
    ASSERT_GE(held, 10);
    ASSERT_TRUE(db->exec(QStringLiteral("SET GLOBAL max_prepared_stmt_count = %1").arg(held)));
    // Another program cannot prepare one now.
    EXPECT_FALSE(db->exec(QStringLiteral("PREPARE other FROM 'SELECT 1'")));

    std::unique_ptr<txdb> d(newObject<txdb>());
    const int rows = d->kq(QStringLiteral("SELECT COUNT(*) FROM USERS WHERE ID < ?"), {100});
    EXPECT_EQ(rows, 1) << d->lastError().toStdString();
    ASSERT_TRUE(d->kept());
    ASSERT_TRUE(d->kept()->next());
    EXPECT_EQ(d->kept()->value(0).toInt(), 3);
    // The connection gave back what it kept: the other program prepares again.
    EXPECT_LT(serverStatements(), held);
    EXPECT_TRUE(db->exec(QStringLiteral("PREPARE other FROM 'SELECT 1'"))) << db->errorString().toStdString();
    EXPECT_TRUE(db->exec(QStringLiteral("DEALLOCATE PREPARE other")));
}

} // namespace
