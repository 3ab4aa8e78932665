// What a hot table of one large value costs the host: its rows, its text and its answer, kept
// from pass to pass while the value changes and clients ask for it, in a small multiple of the
// value's size.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"
#include "tests/support/procstatus.h"

#include "services/host/table/tablereaders.h"

#include <QThread>

#include <iostream>

namespace {

constexpr int kValueBytes = 4 * 1024 * 1024;

class LargeHotTableTest : public TableHostTest {
protected:
    QStringList tables() const override { return {QStringLiteral("USERS"), QStringLiteral("BIGTEXT")}; }
    void TearDown() override
    {
        TableReaders().stopAll();
        TableHostTest::TearDown();
    }
    // The hot table's answer once its text carries `mark`.
    QByteArray hotAnswer(const QByteArray& mark)
    {
        for (int i = 0; i < 300; ++i) {
            HttpRequest r;
            r.url = base() + QStringLiteral("/DBService/GetHotTable?atable=BIGTEXT");
            r.inactivityTimeoutMs = 20000;
            const HttpResponse a = httpTransfer(r);
            if (a.body.contains(mark))
                return a.body;
            QThread::msleep(100);
        }
        return {};
    }
};

TEST_F(LargeHotTableTest, AFourMegabyteValueCostsASmallMultipleOfItsSize)
{
    // The host's threads and a reader running before the count starts.
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE TABLE BIGTEXT (ID INT PRIMARY KEY, body LONGTEXT)")));
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO BIGTEXT VALUES (1, 'small')")));
    ASSERT_FALSE(hotAnswer("small").isEmpty());
    const qint64 before = residentKiB(::getpid());

    // A text of letters and a few characters the table text escapes, changed at every round.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const QByteArray mark = "round-" + QByteArray::number(round);
        ASSERT_TRUE(
            db->exec(QStringLiteral("UPDATE BIGTEXT SET body = CONCAT('%1', REPEAT('ab\"c\\\\d', %2)) WHERE ID = 1")
                         .arg(QString::fromLatin1(mark))
                         .arg(kValueBytes / 6)))
            << db->errorString().toStdString();
        const QByteArray answer = hotAnswer(mark);
        ASSERT_GT(answer.size(), kValueBytes);
    }
    const qint64 after = residentKiB(::getpid());
    const qint64 grownMiB = (after - before) / 1024;
    std::cout << "a hot table of a 4 MiB value: the process grew by " << grownMiB << " MiB" << std::endl;
    // Its rows (the value as text), its table text and its answer, a pass's worth being made, and
    // the client's side of this test: far from every thread keeping the large blocks it freed.
    EXPECT_LT(grownMiB, 100);
}

} // namespace
