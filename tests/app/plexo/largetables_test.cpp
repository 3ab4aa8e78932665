// The Plexo tables as large as a table answer may be: each just under the answer cap, about
// 29,000 rows, users in the reverse order of their customers and devices in the reverse order of
// their users. The whole program out of process draws its first window within the start-up budget,
// and with the time to read them all shows the amplifier's card "Registered, owned"; the managers
// in process link every row to its partner and the sign-in window signs one of those users in.
#include "tests/app/plexo/plexofixture.h"

#include "app/tservicescfg.h"
#include "app/windows/tcflogin.h"
#include "app/windows/tmf.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/pictures.h"
#include "ui/controls/svgsymbol.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

constexpr int kRows = 29000;
// Just under the table answer cap (tableAnswerMaxBytes, 4 MiB), as the answer is sent.
constexpr qint64 kAnswerCap = 4 * 1024 * 1024;
constexpr qint64 kAnswerBytes = kAnswerCap - 1024;
// The default start-up budget, what the window may take beyond it on a loaded machine (laying out
// the panel, reading the amplifier's state, writing the picture), and a bound that only a hang
// passes.
constexpr int kBudgetMs = tServicesCFG::kDefaultStartBudgetMs;
constexpr int kMarginMs = 4000;
constexpr int kHangMs = 120000;

// Fills the fixture's Plexo tables; the device in the middle has the address `mac`.
bool makeLargeTables(WebFixtureProcess& tables, const QString& mac)
{
    const QByteArray answer =
        tables
            .control("plexo " + QByteArray::number(kRows) + ' ' + QByteArray::number(kAnswerBytes) + ' ' + mac.toUtf8(),
                     60000)
            .value(0);
    EXPECT_TRUE(answer.startsWith("OK plexo ")) << answer.toStdString();
    return answer.startsWith("OK plexo ");
}

// The bytes of each Plexo table's answer as the fixture sends it.
QList<qint64> answerSizes(const QString& base)
{
    QList<qint64> sizes;
    for (const char* table : {"USERS", "CUSTOMERS", "LINKUsersDevices", "DEVICES"}) {
        HttpRequest r;
        r.url = base + QStringLiteral("/DBService/GetHotTable?atable=") + QLatin1String(table);
        r.connectTimeoutMs = 5000;
        r.inactivityTimeoutMs = 30000;
        r.maxBodyBytes = 2 * kAnswerCap;
        const HttpResponse a = httpTransfer(r);
        sizes << (a.ok() ? a.body.size() : -1);
    }
    return sizes;
}

QByteArray recordText(const PeerRecord& r)
{
    return r.text.value_or(QByteArray()) + ' ' + r.data.value_or(QByteArray());
}

// One run of the program until its first window is drawn: what the log peer saw of it.
struct FirstWindow {
    int windowMs = -1; // after the window's creation, as the screenshot record says
    QByteArray plexo; // "<n> users, <n> devices from ... in <n> ms"
    QByteArray status; // the card's Plexo status
    QList<PeerRecord> records;
    QImage picture;
};

// The program against the amplifier simulator, the log peer, the file and icon fixture and the
// table fixture with its large tables. `budgetMs` > 0 sets the start-up budgets.
class ProgramRun {
public:
    ProgramRun()
    {
        EXPECT_TRUE(m_sim.start({"--power", "1", "--volume", "33"})) << m_sim.errorString().toStdString();
        EXPECT_TRUE(m_peer.start()) << m_peer.errorString().toStdString();
        EXPECT_TRUE(
            m_files.start(m_home.file(QStringLiteral("peers/files")), m_home.file(QStringLiteral("peers/fsca"))))
            << m_files.errorString().toStdString();
        EXPECT_TRUE(m_tables.start(m_home.file(QStringLiteral("peers/web")))) << m_tables.errorString().toStdString();
    }
    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    WebFixtureProcess& tables() { return m_tables; }
    const TestHome& home() const { return m_home; }

    FirstWindow run(const QString& program, const QString& name, int budgetMs)
    {
        FirstWindow r;
        const QString ca = m_home.file(QStringLiteral("peers/both-ca.pem"));
        EXPECT_TRUE(writeFile(ca, readFile(m_files.caFile()) + '\n' + readFile(m_tables.caFile())));
        EXPECT_TRUE(
            m_home.writeSetting(QStringLiteral("(tZVCFG).json"),
                                QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(m_sim.port()).toUtf8()));
        EXPECT_TRUE(m_home.writeLoopbackLogHost(m_peer.port()));
        QJsonObject services {{QStringLiteral("fileService"), m_files.base()},
                              {QStringLiteral("iconBase"), m_files.iconBase()},
                              {QStringLiteral("iconRoot"), m_files.iconRoot()},
                              {QStringLiteral("tableService"), m_tables.httpsBase()},
                              {QStringLiteral("dnsService"), m_tables.httpsBase()},
                              {QStringLiteral("caFile"), ca}};
        if (budgetMs > 0) {
            services.insert(QStringLiteral("startBudgetMs"), budgetMs);
            services.insert(QStringLiteral("plexoStartBudgetMs"), budgetMs);
            services.insert(QStringLiteral("tableInactivityLimit"), budgetMs);
        }
        EXPECT_TRUE(m_home.writeSetting(QStringLiteral("(tServicesCFG).json"),
                                        QJsonDocument(services).toJson(QJsonDocument::Compact)));

        // Kept where a reviewer finds it: beside the test program.
        const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath(name + QStringLiteral(".png"));
        QFile::remove(shot);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZELVO_HOME"), m_home.path());
        env.insert(QStringLiteral("ZELVO_SCREENSHOT"), shot);
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(m_home.file(name + QStringLiteral(".out")));
        m_process.setStandardErrorFile(m_home.file(name + QStringLiteral(".err")));
        m_process.start(program, {});
        EXPECT_TRUE(m_process.waitForStarted(10000));

        // The screenshot record comes once the window shows the amplifier's state.
        static const QRegularExpression after(QStringLiteral("(\\d+) ms after the window's creation"));
        QElapsedTimer waited;
        waited.start();
        while (r.windowMs < 0 && waited.elapsed() < kHangMs && m_process.state() != QProcess::NotRunning) {
            m_peer.settle(50);
            for (const PeerRecord& rec : m_peer.takeRecords()) {
                r.records << rec;
                const QByteArray t = recordText(rec);
                if (rec.text && rec.text->startsWith("Plexo status"))
                    r.status = t;
                else if (rec.text && rec.text->startsWith("Plexo") && t.contains(" users, "))
                    r.plexo = t;
                else if (rec.text && rec.text->startsWith("screenshot")) {
                    const QRegularExpressionMatch m = after.match(QString::fromUtf8(t));
                    if (m.hasMatch())
                        r.windowMs = m.captured(1).toInt();
                }
            }
        }
        EXPECT_GE(r.windowMs, 0) << "no first window: "
                                 << readFile(m_home.file(name + QStringLiteral(".err"))).right(4000).toStdString();
        r.picture = QImage(shot).convertToFormat(QImage::Format_RGB32);
        // Ended by force: the log peer's word would come after records the test no longer needs.
        m_process.kill();
        m_process.waitForFinished(5000);
        return r;
    }

private:
    TestHome m_home;
    ZvSimProcess m_sim;
    LogPeerProcess m_peer;
    FsFixtureProcess m_files;
    WebFixtureProcess m_tables;
    QProcess m_process;
};

// The card's sky-blue fill and the owned device's green button.
void expectOwnedCard(const QImage& image)
{
    ASSERT_EQ(image.size(), QSize(1020, 736));
    const QRect card(TMF::kCardPlace.topLeft(), QSize(400, TMF::kCardPlace.height()));
    EXPECT_GT(countPixels(image, card, [](QRgb c) { return qBlue(c) > qRed(c) + 30 && qGreen(c) > qRed(c) + 15; }),
              5000)
        << "the device card's fill";
    EXPECT_GT(countPixels(image, card, [](QRgb c) { return qGreen(c) > 100 && qRed(c) < 60 && qBlue(c) < 60; }), 10)
        << "the owned device's green button";
}

int powerPixels(const QImage& image)
{
    return countPixels(image, QRect(0, image.height() / 4, image.width() / 8, image.height() / 2),
                       [](QRgb c) { return (c & 0xFFFFFF) == (TMF::kPowerOn & 0xFFFFFF); });
}

} // namespace

TEST(LargePlexoTables, TheWindowComesWithinTheBudgetAndTheCardIsRightWithTheTimeToReadThem)
{
    ZELVO_PROGRAM_OR_SKIP(program);
    ProgramRun peers;
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The amplifier's Plexo identity is its host.
    ASSERT_TRUE(makeLargeTables(peers.tables(), QStringLiteral("127.0.0.1")));
    {
        setHttpCaFile(peers.tables().caFile());
        const QList<qint64> sizes = answerSizes(peers.tables().httpsBase());
        setHttpCaFile(QString());
        for (qint64 size : sizes) {
            EXPECT_LE(size, kAnswerCap) << "every answer is taken";
            EXPECT_GT(size, kAnswerCap * 99 / 100) << "and as large as an answer may be";
        }
    }

    // The default budget: the window comes in time whatever was read by then.
    const FirstWindow inBudget = peers.run(program, QStringLiteral("large-tables-window"), 0);
    ::testing::Test::RecordProperty("firstWindowMs", inBudget.windowMs);
    ::testing::Test::RecordProperty("plexo", inBudget.plexo.toStdString());
    EXPECT_GE(inBudget.windowMs, 0);
    EXPECT_LT(inBudget.windowMs, kBudgetMs + kMarginMs) << "drawn " << inBudget.windowMs << " ms after its creation";
    EXPECT_FALSE(inBudget.plexo.isEmpty()) << "the managers say what they read";
    EXPECT_GT(powerPixels(inBudget.picture), 50) << "the amplifier's state is drawn: the power symbol is green";
    // Whatever the machine's pace allowed, the card agrees with what was read.
    if (inBudget.plexo.contains(QByteArray::number(kRows) + " devices"))
        expectOwnedCard(inBudget.picture);

    // Time enough to read every row: the card is the amplifier's, owned through a link.
    const FirstWindow whole = peers.run(program, QStringLiteral("large-tables-card"), 60000);
    ::testing::Test::RecordProperty("wholeWindowMs", whole.windowMs);
    EXPECT_TRUE(whole.plexo.contains(QStringLiteral("%1 users, %1 devices").arg(kRows).toUtf8()))
        << whole.plexo.toStdString();
    EXPECT_TRUE(whole.status.contains("Registered, owned")) << whole.status.toStdString();
    expectOwnedCard(whole.picture);
    // The rows are logged as counts: no PIN of them reaches a record.
    int withPin = 0;
    for (const PeerRecord& r : inBudget.records + whole.records)
        for (const auto& part : {r.text, r.data, r.messageData, r.inflated})
            withPin += part && part->contains("pin14500x") ? 1 : 0;
    EXPECT_EQ(withPin, 0);
}

namespace {

class LargeTablesInProcess : public PlexoTest {
protected:
    void SetUp() override
    {
        PlexoTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(makeLargeTables(fixture(), thisMac));
        // Not about time: every row is read.
        setTableServiceInactivityLimitMs(60000);
        makeBoth();
    }
};

} // namespace

TEST_F(LargeTablesInProcess, EveryRowIsLinkedToItsPartner)
{
    ASSERT_EQ(UserMan->getUsers()->Count(), kRows);
    ASSERT_EQ(UserMan->getCustomers()->Count(), kRows);
    ASSERT_EQ(UserMan->LTUsersDevices()->Count(), kRows);
    ASSERT_EQ(DeviceMan->getdevices()->Count(), kRows);

    // User i belongs to customer n + 1 - i and uses device n + 1 - i, which it registered.
    int wrong = 0;
    for (int i = 0; i < kRows; ++i) {
        const tcuser* u = (*UserMan->getUsers())[i];
        const int partner = kRows + 1 - u->ID;
        const tcCustomer* c = u->aCustomer.get();
        const bool customerRight = c && c->ID == partner && c->userCount() == 1 && c->users.front().lock().get() == u;
        const tcDevice* d = (*DeviceMan->getdevices())[i];
        const bool deviceRight = d->users.size() == 1 && d->users.front()->ID == kRows + 1 - d->ID &&
            d->aUser == d->users.front() && d->aCustomer && d->aCustomer->ID == d->ID && d->getstatus() == tcOwned;
        wrong += customerRight && deviceRight ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0) << "rows linked to the wrong partner or to none";

    const std::shared_ptr<tcDevice> self = DeviceMan->GetDevice(thisMac);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ID, (kRows + 1) / 2);
    EXPECT_EQ(self->getstatus(), tcOwned);
}

TEST_F(LargeTablesInProcess, AUserOfThoseRowsSignsIn)
{
    TcfLogin login;
    login.init();
    login.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));

    // User 28990: an administrator of customer 11, an organisation (odd-numbered).
    const QString email = QStringLiteral("USER28990@plexo.test");
    const QString pin = QStringLiteral("pin28990x");
    const auto typeSignIn = [&](const QString& typedPin) {
        login.eUser->clear();
        QTest::keyClicks(login.eUser, email);
        QTest::keyClick(login.eUser, Qt::Key_Return);
        ASSERT_EQ(login.pc->currentWidget(), login.pPin);
        login.ePIN->clear();
        QTest::keyClicks(login.ePIN, typedPin);
        QTest::keyClick(login.ePIN, Qt::Key_Return);
    };
    typeSignIn(QStringLiteral("pin28991x"));
    EXPECT_EQ(login.pc->currentWidget(), login.pPin) << "another user's PIN";
    EXPECT_FALSE(login.user());

    login.bBackClick();
    typeSignIn(pin);
    ASSERT_EQ(login.pc->currentWidget(), login.pUser);
    ASSERT_TRUE(login.user());
    EXPECT_EQ(login.user()->ID, 28990);
    EXPECT_EQ(login.lbemail->text(), QStringLiteral("user28990@plexo.test"));
    EXPECT_EQ(login.lbName->text(), QStringLiteral(" ") + login.user()->lastname);
    EXPECT_TRUE(login.user()->lastname.startsWith(u'L'));
    EXPECT_EQ(login.lbInfo->text(), QStringLiteral("Org: Org 11"));
    EXPECT_FALSE(login.skAdmin->isHidden()) << "an administrator";
    EXPECT_FALSE(login.skOrg->isHidden()) << "an organisation's user";
    savePicture(renderWidget(login), QStringLiteral("signed-in-large-tables"));
    for (const FacadeLog::Record& r : log.records())
        EXPECT_FALSE(r.text.contains(pin)) << r.text.toStdString();
}
