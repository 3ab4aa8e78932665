#include "app/txappman.h"
#include "app/txparams.h"
#include "app/update/txappupdate.h"
#include "core/reflection/reflect.h"
#include "core/io/httptransfer.h"
#include "tests/app/capturelog.h"
#include "tests/app/update/updatefiles.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {
class ErrorRecorder : public TObject {
public:
    QStringList errors;
    std::atomic<bool> offMainThread {false};
    void Error(QString e)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
        errors << e;
    }
};

// Without an update service: every check fails at once, sending nothing.
std::unique_ptr<txAppUpdate> unconfiguredUpdate(int interval)
{
    std::unique_ptr<txAppUpdate> u(newObject<txAppUpdate>());
    u->setServer(QString());
    u->setCheckInterval(interval);
    return u;
}
} // namespace

// A requested check runs on the update thread; its hand-overs run on this (the UI) thread.
TEST(AppUpdateThread, RequestedCheckRunsAndHandsItsResultsOver)
{
    TestHome home;
    CaptureLog log;
    auto u = unconfiguredUpdate(0);
    ErrorRecorder rec;
    u->onError = txAppUpdateErrorEvent(&rec, &ErrorRecorder::Error);
    u->Start();
    u->RequestUpdate();
    const QDeadlineTimer deadline(10000);
    while (u->getCheckCount() < 1 && !deadline.hasExpired())
        TThread::CheckSynchronize(50);
    // The last hand-overs of that check may still be on their way.
    while ((u->getLastResult().isEmpty() || !log.has(QStringLiteral("error: AppUpdate: Could not getexe"))) &&
           !deadline.hasExpired())
        TThread::CheckSynchronize(50);
    EXPECT_EQ(u->getCheckCount(), 1);
    EXPECT_FALSE(u->getUpdateRequested());
    EXPECT_TRUE(log.has(QStringLiteral("AppUpdate: doing requested update check")));
    EXPECT_EQ(u->getLastResult(), QStringLiteral("Could not find app on server"));
    EXPECT_EQ(u->geterror(), QStringLiteral("No update service configured"));
    EXPECT_EQ(rec.errors, QStringList {QStringLiteral("No update service configured")});
    EXPECT_FALSE(rec.offMainThread);
    EXPECT_EQ(u->cfg->getLastResult(), u->getLastResult());
    u->Stop();
    EXPECT_EQ(u->getCheckCount(), 1) << "no interval checks with an interval of 0";
}

// The UI thread is busy (not running its loop) when the thread is stopped: the stop does not
// wait for a hand-over that can never come, and a hand-over given up runs nothing.
TEST(AppUpdateThread, StopDuringAHandOverDoesNotHang)
{
    TestHome home;
    CaptureLog log;
    auto u = unconfiguredUpdate(60000);
    ErrorRecorder rec;
    u->onError = txAppUpdateErrorEvent(&rec, &ErrorRecorder::Error);
    u->Start();
    const QDeadlineTimer deadline(5000);
    while (u->getLoopCount() < 1 && !deadline.hasExpired())
        QThread::msleep(10);
    // Its first pass logs through this thread, which does not answer.
    QThread::msleep(300);
    QElapsedTimer t;
    t.start();
    u->Stop();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(u->Finished());
    EXPECT_TRUE(rec.errors.isEmpty());
    EXPECT_FALSE(log.has(QStringLiteral("AppUpdate: doing interval based check")));
    u.reset();
}

// A server that sends a byte now and then keeps the download of an update alive for as long as
// it likes; stopping the thread ends the download at once, and the program file and its folder
// stay as they were.
TEST(AppUpdateThread, StopDuringADownloadEndsItAtOnce)
{
    TestHome home;
    FsFixtureProcess fixture;
    fixture.setMisbehaviour({QStringLiteral("--file-drip"), QStringLiteral("1/5000")});
    ASSERT_TRUE(fixture.start(home.file(QStringLiteral("files")), home.file(QStringLiteral("ca"))))
        << fixture.errorString().toStdString();
    const QByteArray oldExe = readFile(QStringLiteral("/bin/false"));
    const QByteArray newExe = readFile(QStringLiteral("/bin/true"));
    const QString program = home.file(QStringLiteral("bin/zelvo-remote"));
    const QString served = home.file(QStringLiteral("files/xApps/zelvo-remote/zelvo-remote"));
    ASSERT_TRUE(writeFile(program, oldExe) && setAge(program, 3600));
    ASSERT_TRUE(writeFile(served, newExe) && setAge(served, 600));
    ASSERT_TRUE(writeFile(served + QStringLiteral(".sha256"), sha256Of(newExe) + "  zelvo-remote\n"));
    setHttpCaFile(fixture.caFile());

    CaptureLog log;
    std::unique_ptr<txAppUpdate> u(newObject<txAppUpdate>());
    u->setAppFullFN(program);
    u->setServer(fixture.base());
    u->setCheckInterval(60000);
    QStringList restarts;
    u->restartHandler = [&restarts](const QString& params) { restarts << params; };
    u->Start();
    const QDeadlineTimer deadline(30000);
    while (fixture.count("DownloadFile") < 1 && !deadline.hasExpired())
        TThread::CheckSynchronize(50);
    ASSERT_EQ(fixture.count("DownloadFile"), 1) << log.lines().join(u'\n').toStdString();
    // Well into the download: its head and first byte have come.
    const QDeadlineTimer underWay(500);
    while (!underWay.hasExpired())
        TThread::CheckSynchronize(50);

    QElapsedTimer stopping;
    stopping.start();
    u->Stop();
    const qint64 took = stopping.elapsed();
    EXPECT_LT(took, 2000) << "the stop waited for the download";
    EXPECT_EQ(readFile(program), oldExe);
    EXPECT_EQ(QDir(home.file(QStringLiteral("bin")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList {QStringLiteral("zelvo-remote")});
    EXPECT_TRUE(restarts.isEmpty());
    u.reset();
    setHttpCaFile(QString());
}

// The start-up's interval holds only when there is no settings file; a stored one is kept, and
// the first applied update writes the interval in force.
TEST(AppUpdateThread, StartUpIntervalOnlyWithoutASettingsFile)
{
    struct Case {
        const char* name;
        QByteArray settings; // empty: no file
        int interval;
    };
    const std::vector<Case> cases = {
        {"no settings file", QByteArray(), 900000},
        {"stored interval", "{\"CheckInterval\":5000}", 5000},
        {"interval checks switched off", "{\"CheckInterval\":0}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        if (!c.settings.isEmpty()) {
            ASSERT_TRUE(home.writeSetting(QStringLiteral("(txAppUpdateCFG).json"), c.settings));
        }
        txAppUpdate* u = InitAppUpdate(900000, false);
        ASSERT_EQ(u, xAppUpdate());
        EXPECT_EQ(u->GotCFG, !c.settings.isEmpty());
        EXPECT_EQ(u->getCheckInterval(), c.interval);
        EXPECT_EQ(u->cfg->getCheckInterval(), c.interval);
        EXPECT_TRUE(u->getAutoRestart());
        EXPECT_TRUE(u->getServer().isEmpty()) << "no service settings, no update service";
        EXPECT_FALSE(u->Started());
        destroyAppUpdate();
        EXPECT_EQ(xAppUpdate(), nullptr);
    }
}

TEST(AppUpdateThread, RestartLineFromTheCurrentParametersAndTheSettings)
{
    TestHome home;
    createAppMan();
    // The process's own command line, which parsing only adds to: the rows build on it.
    struct Case {
        const char* name;
        QStringList added;
        bool copy;
        QString temp;
        QString line;
    };
    const std::vector<Case> cases = {
        {"no parameters of its own", {}, true, QString(), QStringLiteral(" sleep --sleepms=1000 nosplash=1")},
        {"asked for by the user",
         {},
         true,
         QStringLiteral("noHide=1"),
         QStringLiteral(" sleep --sleepms=1000 nosplash=1 noHide=1")},
        {"updated again after a restart: the copied words first",
         {QStringLiteral("sleep"), QStringLiteral("--sleepms=1000"), QStringLiteral("nosplash=1")},
         true,
         QString(),
         QStringLiteral("sleep --sleepms=1000 nosplash=1 sleep --sleepms=1000 nosplash=1")},
        {"current parameters not copied", {}, false, QString(), QStringLiteral("sleep --sleepms=1000 nosplash=1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xParams().Parse(c.added);
        auto u = unconfiguredUpdate(0);
        u->cfg->setCopyParams(c.copy);
        u->cfg->setTempParam(c.temp);
        QStringList lines;
        u->restartHandler = [&](const QString& params) { lines << params; };
        u->AppRestart();
        EXPECT_EQ(lines, QStringList {c.line});
    }
}
