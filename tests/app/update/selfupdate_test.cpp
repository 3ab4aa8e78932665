#include "app/update/buildinfo.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"
#include "tests/app/update/updatefiles.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {
// The processes whose executable lies inside `folder`: only those may the test stop.
QList<pid_t> processesIn(const QString& folder)
{
    QList<pid_t> pids;
    const QString prefix = QFileInfo(folder).canonicalFilePath() + u'/';
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = pid_t(name.toInt(&ok));
        if (!ok)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe.startsWith(prefix))
            pids << pid;
    }
    return pids;
}

QStringList argumentsOf(pid_t pid)
{
    QByteArray raw = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (raw.endsWith('\0'))
        raw.chop(1);
    QStringList args;
    for (const QByteArray& a : raw.split('\0'))
        args << QString::fromLocal8Bit(a);
    return args.mid(1);
}

// Stops the processes of the test's folder, each by its id, and waits until they are gone.
void stopProcessesIn(const QString& folder)
{
    for (pid_t pid : processesIn(folder))
        ::kill(pid, SIGKILL);
    const QDeadlineTimer deadline(5000);
    while (!processesIn(folder).isEmpty() && !deadline.hasExpired())
        QThread::msleep(20);
}
} // namespace

// The older of two builds that differ only in their build number is installed in the test's
// folder and started; the file service serves the newer. It downloads, checks and swaps the
// newer in, starts it with the restart parameters and ends; the newer finds itself up to date.
TEST(SelfUpdate, OlderBuildReplacesItselfWithTheNewerAndRestarts)
{
    if (PeerProcess::programPath().isEmpty())
        GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
    const QByteArray older = readFile(PeerProcess::programPath());
    const QByteArray newer = readFile(PeerProcess::programPath(QStringLiteral("zelvo-remote-next")));
    ASSERT_FALSE(older.isEmpty());
    ASSERT_FALSE(newer.isEmpty());
    const VersionBlock olderVersion = parseVersionBlock(older);
    const VersionBlock newerVersion = parseVersionBlock(newer);
    ASSERT_TRUE(olderVersion.available);
    ASSERT_EQ(newerVersion.build, olderVersion.build + 1);

    TestHome home;
    const QString program = home.file(QStringLiteral("bin/zelvo-remote"));
    ASSERT_TRUE(writeFile(program, older));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(setAge(program, 3600));

    FsFixtureProcess fixture;
    ASSERT_TRUE(fixture.start(home.file(QStringLiteral("files")), home.file(QStringLiteral("ca"))))
        << fixture.errorString().toStdString();
    const QString served = home.file(QStringLiteral("files/xApps/zelvo-remote/zelvo-remote"));
    ASSERT_TRUE(writeFile(served, newer));
    ASSERT_TRUE(setAge(served, 600));
    ASSERT_TRUE(writeFile(served + QStringLiteral(".sha256"), sha256Of(newer) + "  zelvo-remote\n"));

    LogPeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    ASSERT_TRUE(home.writeLoopbackLogHost(peer.port()));
    RefusingPort amplifier;
    ASSERT_TRUE(
        home.writeSetting(QStringLiteral("(tZVCFG).json"),
                          QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(amplifier.port()).toUtf8()));
    const QJsonObject services {{QStringLiteral("fileService"), fixture.base()},
                                {QStringLiteral("iconBase"), fixture.iconBase()},
                                {QStringLiteral("iconRoot"), fixture.iconRoot()},
                                {QStringLiteral("caFile"), fixture.caFile()},
                                // No table service there: the window's Plexo reads end at once.
                                {QStringLiteral("tableService"), fixture.base()}};
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"),
                                  QJsonDocument(services).toJson(QJsonDocument::Compact)));

    // Checks every 3 s: a check that a busy machine lets time out is tried again soon, and the
    // new process checks several times while the test watches for a loop.
    ASSERT_TRUE(home.writeSetting(QStringLiteral("(txAppUpdateCFG).json"), "{\"CheckInterval\":3000}"));

    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZELVO_HOME"), home.path());
    first.setProcessEnvironment(env);
    // Files, not pipes: the restarted program inherits them and outlives this process object.
    first.setStandardOutputFile(home.file(QStringLiteral("program.out")));
    first.setStandardErrorFile(home.file(QStringLiteral("program.err")));
    first.setProgram(program);
    first.start();
    ASSERT_TRUE(first.waitForStarted(5000));
    const qint64 firstPid = first.processId();

    const auto upToDate = peer.waitRecord(
        [](const PeerRecord& r) { return r.textString() == QStringLiteral("AppUpdate: no update needed"); }, 60000);
    const QList<pid_t> running = processesIn(home.path());
    if (first.state() != QProcess::NotRunning)
        first.waitForFinished(10000);
    EXPECT_EQ(first.state(), QProcess::NotRunning) << "the first process ends once the new one runs";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    EXPECT_TRUE(upToDate.has_value()) << readFile(home.file(QStringLiteral("program.err"))).toStdString();
    EXPECT_EQ(readFile(program), newer) << "the program file is the newer build, byte for byte";
    EXPECT_EQ(QFileInfo(program).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(readFile(program + QStringLiteral(".temp.exe")), older);
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral(".temp.dl")));

    const QJsonObject saved =
        QJsonDocument::fromJson(readFile(home.file(QStringLiteral("CFG/(txAppUpdateCFG).json")))).object();
    EXPECT_TRUE(saved.value(QStringLiteral("WasUpdated")).toBool());
    const QJsonObject last = saved.value(QStringLiteral("LastVersion")).toObject();
    EXPECT_EQ(last.value(QStringLiteral("build")).toInt(), olderVersion.build);
    EXPECT_EQ(last.value(QStringLiteral("FileVersion")).toString(), olderVersion.text());
    EXPECT_EQ(saved.value(QStringLiteral("CheckInterval")).toInt(), 3000);

    ASSERT_EQ(running.size(), 1) << "one process of the test's folder runs";
    const pid_t second = running.first();
    EXPECT_NE(second, pid_t(firstPid));
    EXPECT_EQ(argumentsOf(second),
              (QStringList {QStringLiteral("sleep"), QStringLiteral("--sleepms=1000"), QStringLiteral("nosplash=1")}));
    if (upToDate) {
        EXPECT_EQ(upToDate->pid.value_or(0), quint32(second)) << "the new process found itself up to date";
    }

    // No loop: the new process stays, and nothing is applied or restarted again.
    const auto again = peer.waitRecord(
        [](const PeerRecord& r) {
            return r.textString() == QStringLiteral("Applied Update") ||
                r.textString() == QStringLiteral("restarting ");
        },
        7000);
    EXPECT_FALSE(again.has_value());
    EXPECT_EQ(processesIn(home.path()), QList<pid_t> {second});
    EXPECT_EQ(readFile(program), newer);

    stopProcessesIn(home.path());
    EXPECT_TRUE(processesIn(home.path()).isEmpty());
}

namespace {
// The older build installed in a test's folder, a file service offering the newer one (its
// downloads paced by `drip`), a log peer whose viewer can end the program, and the settings
// that point the program at them.
struct PendingUpdate {
    TestHome home;
    FsFixtureProcess fixture;
    LogPeerProcess peer;
    RefusingPort amplifier;
    QString program;
    QByteArray older;
    QString why; // of a failed set-up

    bool setUp(const QString& drip)
    {
        older = readFile(PeerProcess::programPath());
        const QByteArray newer = readFile(PeerProcess::programPath(QStringLiteral("zelvo-remote-next")));
        if (older.isEmpty() || newer.isEmpty())
            return fail(QStringLiteral("the two builds are not there"));
        program = home.file(QStringLiteral("bin/zelvo-remote"));
        if (!writeFile(program, older) ||
            !QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
            !setAge(program, 3600))
            return fail(QStringLiteral("cannot install the older build"));
        fixture.setMisbehaviour({QStringLiteral("--file-drip"), drip});
        if (!fixture.start(home.file(QStringLiteral("files")), home.file(QStringLiteral("ca"))))
            return fail(fixture.errorString());
        const QString served = home.file(QStringLiteral("files/xApps/zelvo-remote/zelvo-remote"));
        if (!writeFile(served, newer) || !setAge(served, 600) ||
            !writeFile(served + QStringLiteral(".sha256"), sha256Of(newer) + "  zelvo-remote\n"))
            return fail(QStringLiteral("cannot offer the newer build"));
        if (!peer.start())
            return fail(peer.errorString());
        const QJsonObject services {{QStringLiteral("fileService"), fixture.base()},
                                    {QStringLiteral("iconBase"), fixture.iconBase()},
                                    {QStringLiteral("iconRoot"), fixture.iconRoot()},
                                    {QStringLiteral("caFile"), fixture.caFile()},
                                    {QStringLiteral("tableService"), fixture.base()}};
        if (!home.writeLoopbackLogHost(peer.port()) ||
            !home.writeSetting(QStringLiteral("(tZVCFG).json"),
                               QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(amplifier.port()).toUtf8()) ||
            !home.writeSetting(QStringLiteral("(tServicesCFG).json"),
                               QJsonDocument(services).toJson(QJsonDocument::Compact)))
            return fail(QStringLiteral("cannot write the settings"));
        return true;
    }

    // The program's download of the newer build has begun.
    bool downloading() { return fixture.count("DownloadFile") > 0; }

    bool fail(const QString& text)
    {
        why = text;
        return false;
    }
};
} // namespace

// The user quits while an update downloads, however its server paces the bytes: the program is
// gone at once, and its file and folder are as they were (no download left beside it, no swap,
// no restart).
TEST(SelfUpdate, QuittingDuringTheDownloadEndsAtOnceAndLeavesTheProgramAlone)
{
    if (PeerProcess::programPath().isEmpty())
        GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
    struct Row {
        const char* name;
        QString drip; // bytes per ms, as the fixture takes it
    };
    const std::vector<Row> rows = {
        {"200 KB/s", QStringLiteral("20000/100")},
        {"2.5 MB/s", QStringLiteral("250000/100")},
        {"a byte every 5 s, within the download's 10 s inactivity limit", QStringLiteral("1/5000")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PendingUpdate scene;
        ASSERT_TRUE(scene.setUp(row.drip)) << scene.why.toStdString();

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZELVO_HOME"), scene.home.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zelvo.app.debug=true"));
        p.setProcessEnvironment(env);
        const QString err = scene.home.file(QStringLiteral("program.err"));
        p.setStandardOutputFile(scene.home.file(QStringLiteral("program.out")));
        p.setStandardErrorFile(err);
        p.setProgram(scene.program);
        p.start();
        ASSERT_TRUE(p.waitForStarted(5000));

        // The window is up and the download under way (its head came; the body is coming).
        QDeadlineTimer ready(60000);
        while (!(readFile(err).contains("start-up: main window shown") && scene.downloading()) && !ready.hasExpired() &&
               p.state() == QProcess::Running)
            scene.peer.settle(100);
        ASSERT_TRUE(readFile(err).contains("start-up: main window shown")) << readFile(err).toStdString();
        ASSERT_TRUE(scene.downloading()) << "no download began";
        scene.peer.settle(1000);
        ASSERT_EQ(p.state(), QProcess::Running);

        // The viewer's quit ends the message loop as closing the main window does.
        ASSERT_EQ(scene.peer.control(QStringLiteral("text quit")), QStringLiteral("OK command -4"));
        QElapsedTimer sinceQuit;
        sinceQuit.start();
        // Watched well past the limit, so that a late swap or restart would show.
        qint64 goneAfter = -1;
        while (sinceQuit.elapsed() < 6000) {
            if (goneAfter < 0 && p.state() == QProcess::NotRunning)
                goneAfter = sinceQuit.elapsed();
            p.waitForFinished(20);
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        EXPECT_GE(goneAfter, 0) << "still running 6 s after the quit";
        EXPECT_LT(goneAfter, 2000) << "the program must end within 2 s";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);

        EXPECT_EQ(readFile(scene.program), scene.older) << "the program file is the older build, byte for byte";
        EXPECT_EQ(QDir(QFileInfo(scene.program).path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList {QStringLiteral("zelvo-remote")})
            << "nothing beside the program: no download, no backup";
        EXPECT_TRUE(processesIn(scene.home.path()).isEmpty()) << "nothing restarted";
        const QJsonObject saved =
            QJsonDocument::fromJson(readFile(scene.home.file(QStringLiteral("CFG/(txAppUpdateCFG).json")))).object();
        EXPECT_FALSE(saved.value(QStringLiteral("WasUpdated")).toBool());
        stopProcessesIn(scene.home.path());
    }
}
