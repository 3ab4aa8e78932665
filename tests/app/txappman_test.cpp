/*
 * Exercises the application manager against the live system: the problem property and its handler,
 * the run-at-log-in desktop entry under a temporary XDG_CONFIG_HOME, starting programs through
 * ShellOpen, the administrator checks and the restart. Tests that need the message loop hand their
 * work to runLoop, which runs it as the loop's first event under a guard timer that ends the loop
 * with 99, so 99 means nothing else ended it. The restart cases start this very test binary again,
 * once with a gtest filter that matches nothing and once from a copy that deletes its own file.
 */
#include "app/platform/platform.h"
#include "app/txappman.h"
#include "app/txparams.h"
#include "core/io/basefolder.h"
#include "core/reflection/reflect.h"
#include "tests/app/capturelog.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace {
// Polls every 20 ms, since the started programs make their files at some later moment; false once
// ms pass without the file.
bool waitForFile(const QString& path, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Runs the message loop with `work` as its first event; a guard ends it with 99 after
// `guardMs`. The loop's exit code.
int runLoop(const std::function<void()>& work, int guardMs)
{
    // A 0 ms single shot runs only once exec has started the loop, so the work can end it with
    // QCoreApplication::exit.
    QTimer::singleShot(0, work);
    QTimer guard;
    guard.setSingleShot(true);
    // 99 tells a guard ending apart from an exit the work asked for, such as the restart's 0.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(guardMs);
    return QCoreApplication::exec();
}

// A temporary XDG_CONFIG_HOME for the run-at-log-in entry.
class ConfigHome {
public:
    // Keeps whether the variable was set at all, not just its value, so the destructor can unset
    // it instead of leaving it empty.
    ConfigHome()
    {
        m_old = qgetenv("XDG_CONFIG_HOME");
        m_hadOld = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }
    ~ConfigHome()
    {
        if (m_hadOld)
            qputenv("XDG_CONFIG_HOME", m_old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString path() const { return m_dir.path(); }
    QString entry() const
    {
        // The expected entry: <config home>/autostart/<executable file name>.desktop, the path the
        // platform layer is checked against.
        return m_dir.path() + QStringLiteral("/autostart/") + QFileInfo(executablePath()).fileName() +
            QStringLiteral(".desktop");
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_hadOld = false;
};

// An application manager over an empty command line.
std::unique_ptr<txAppMan> newAppMan()
{
    // One parameters object, made on first use and never freed, is shared by every manager these
    // tests make.
    static txParams* params = newObject<txParams>();
    return std::unique_ptr<txAppMan>(newObject<txAppMan>(params));
}
} // namespace

TEST(AppMan, ProblemCallsItsHandler)
{
    struct Sink : TObject {
        QStringList got;
        void onProblem(QString s) { got << s; }
    } sink;
    auto app = newAppMan();
    // Set while no handler is assigned: the sink must only see the later value.
    app->setProblem(QStringLiteral("nothing assigned yet"));
    app->onProblem = TProblemEvent(&sink, &Sink::onProblem);
    // Setting through the reflected "problem" property must reach the same setter, which calls the
    // handler.
    EXPECT_TRUE(txAppMan::staticClass().property(u"problem")->set(app.get(), TValue(QStringLiteral("disk full"))));
    EXPECT_EQ(app->problem(), QStringLiteral("disk full"));
    EXPECT_EQ(sink.got, QStringList {QStringLiteral("disk full")});
}

TEST(AppMan, RunAtLogIn)
{
    ConfigHome home;
    CaptureLog log;
    auto app = newAppMan();
    ASSERT_EQ(platform().startupEntryPath(), home.entry());

    // Here -1 answers whether the entry is there, 1 writes it and 0 removes it; removing when
    // nothing is there gives false and makes no autostart folder.
    EXPECT_FALSE(app->SetStartup(-1));
    EXPECT_FALSE(app->SetStartup(0)) << "nothing to remove";
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/autostart"))) << "removing changed nothing";

    ASSERT_TRUE(app->SetStartup(1));
    QFile f(home.entry());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray expected =
        "[Desktop Entry]\nType=Application\nName=" + QFileInfo(executablePath()).fileName().toUtf8() + "\nExec=\"" +
        executablePath().toUtf8() + "\"\n";
    EXPECT_EQ(f.readAll(), expected);
    f.close();
    EXPECT_TRUE(app->SetStartup(-1));
    EXPECT_TRUE(app->SetStartup(1)) << "writing again replaces the entry";

    EXPECT_TRUE(app->SetStartup(0));
    EXPECT_FALSE(QFileInfo::exists(home.entry()));
    EXPECT_FALSE(app->SetStartup(-1));
    EXPECT_FALSE(app->SetStartup(0));
    // Any other value gives false and writes nothing.
    EXPECT_FALSE(app->SetStartup(2));
    EXPECT_FALSE(QFileInfo::exists(home.entry()));
}

TEST(AppMan, RunAtLogInCannotWrite)
{
    ConfigHome home;
    CaptureLog log;
    // "autostart" is taken by a file, so the folder cannot be made.
    QFile blocker(home.path() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto app = newAppMan();
    EXPECT_FALSE(app->SetStartup(1));
    // The failure is logged once as an error, and the query afterwards shows no entry was written.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("error: SetStartup")), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_FALSE(app->SetStartup(-1));
}

TEST(AppMan, ShellOpen)
{
    CaptureLog log;
    QTemporaryDir dir;
    auto app = newAppMan();
    const QString touch = QStringLiteral("touch");

    // Parameters split on blanks; relative names land in the working folder.
    EXPECT_GT(app->ShellOpen(touch, QStringLiteral("one  two"), dir.path()), 32);
    EXPECT_TRUE(waitForFile(dir.filePath(QStringLiteral("one")), 5000));
    EXPECT_TRUE(waitForFile(dir.filePath(QStringLiteral("two")), 5000));

    struct Row {
        const char* name;
        QString file;
        QString folder;
        int expected;
    };
    const std::vector<Row> rows = {
        {"no such program", QStringLiteral("/nonexistent/zelvo-nothing"), dir.path(), Platform::ShellFileNotFound},
        {"no such program on the path", QStringLiteral("zelvo-nothing-here"), dir.path(), Platform::ShellFileNotFound},
        {"no such working folder", touch, dir.filePath(QStringLiteral("missing")), Platform::ShellPathNotFound},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(app->ShellOpen(row.file, QStringLiteral("x"), row.folder), row.expected);
    }

    // ShellOpenAdmin gives -1 here and logs one error; after 100 ms the file is still not made.
    EXPECT_EQ(app->ShellOpenAdmin(touch, QStringLiteral("three"), dir.path()), -1);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("error: ShellOpenAdmin")), 1);
    QThread::msleep(100);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("three"))));
}

TEST(AppMan, AdministratorTest)
{
    TestHome home; // the development-machine test reads the log configuration
    CaptureLog log;
    auto app = newAppMan();
    const bool root = geteuid() == 0;
    // An empty name and localhost both follow the effective user id; another computer's name gives
    // false.
    EXPECT_EQ(app->IsAdmin(QString()), root);
    EXPECT_EQ(app->IsAdmin(QStringLiteral("localhost")), root);
    EXPECT_FALSE(app->IsAdmin(QStringLiteral("another-computer.invalid")));

    // Without rights the restart as administrator cannot start here, so the program must go on.
    int rc = runLoop([&] { EXPECT_EQ(app->CheckAdmin(true), root); }, 300);
    EXPECT_EQ(rc, 99) << "the program was asked to end";
    if (root) {
        EXPECT_EQ(log.countStartingWith(QStringLiteral("restarting as admin")), 0);
    } else {
        EXPECT_EQ(log.countStartingWith(QStringLiteral("restarting as admin")), 1);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("error: ShellOpenAdmin")), 1);
    }
}

// The restart starts this very test program again: with a filter that matches nothing it only
// writes its (empty) report, which shows the parameters and the working folder arrived.
TEST(AppMan, AppRestartStartsItselfAndEnds)
{
    CaptureLog log;
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("child.json"));
    auto app = newAppMan();
    // These words become the restarted binary's arguments: the filter runs no test and the JSON
    // output writes the report, which proves they arrived.
    const int rc = runLoop(
        [&] { app->AppRestart(QStringLiteral("--gtest_filter=NoSuchSuite.None --gtest_output=json:") + report); },
        5000);
    // The restart ends this loop with 0, well before the 5000 ms guard.
    EXPECT_EQ(rc, 0) << "the loop ended by the restart, not by the guard";
    EXPECT_TRUE(log.has(QStringLiteral("restarting ")));
    EXPECT_TRUE(waitForFile(report, 10000));
}

// Run only as the child of the next test, from a copy of this program that it removes first:
// the restart cannot start, so the program must keep running.
TEST(AppMan, ChildRestartWithoutItsFile)
{
    if (qEnvironmentVariable("ZELVO_RESTART_CHILD") != u"1")
        GTEST_SKIP() << "run by AppRestartThatCannotStartKeepsTheProgram";
    CaptureLog log;
    // The child deletes its own executable, the copy its parent made, so the restart has nothing
    // to start.
    ASSERT_TRUE(QFile::remove(executablePath()));
    auto app = newAppMan();
    const int rc = runLoop([&] { app->AppRestart(QStringLiteral("nosplash=1")); }, 1000);
    EXPECT_EQ(rc, 99) << "the loop ran on until the guard";
    EXPECT_EQ(log.countStartingWith(QStringLiteral("error: AppRestart")), 1);
}

TEST(AppMan, AppRestartThatCannotStartKeepsTheProgram)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("appman-child"));
    // A copy in a temporary folder lets the child delete its file without touching the real test
    // binary; owner read, write and execute make it runnable.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELVO_RESTART_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Merged channels give gtest's summary and any failure messages from one readAll.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(copy, {QStringLiteral("--gtest_filter=AppMan.ChildRestartWithoutItsFile")});
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(child.waitForFinished(15000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The pass line is checked besides the exit code, so a child that skipped its test does not
    // count as passing.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
