#include "app/update/buildinfo.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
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
bool setAge(const QString& path, int secondsAgo)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
        f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
}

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

QByteArray sha256Of(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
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
