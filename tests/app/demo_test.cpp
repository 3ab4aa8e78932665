// What ./run shows after its build: scripts/demo.sh in a temporary base folder starts every local
// peer (the amplifier simulator, the log peer, the file and icon fixture, a private MariaDB with
// the demo rows and our own host serving the table service over it) and the program, offscreen.
// The device card must say "Registered, owned", the demo user must sign in with the PIN the
// README gives, and nothing the script started may be left once it ends.
#include "app/plexo/plexoread.h"
#include "app/plexo/tcuserman.h"
#include "app/windows/tmf.h"
#include "core/reflection/reflect.h"
#include "tests/support/pictures.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kDemoEmail = QStringLiteral("demo@example.test");
const QString kDemoPin = QStringLiteral("demo1234");

// Processes whose environment names `home` (everything the script starts inherits ZELVO_HOME,
// the database server too), except this test.
QStringList processesUnder(const QString& home)
{
    QStringList found;
    const QByteArray needle = "ZELVO_HOME=" + home.toUtf8();
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric || pid == self)
            continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!env.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& entry : env.readAll().split('\0'))
            if (entry.startsWith(needle)) {
                QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
                cmd.open(QIODevice::ReadOnly);
                found << pid + u' ' + QString::fromUtf8(cmd.readAll().replace('\0', ' '));
                break;
            }
    }
    return found;
}

TEST(DemoTest, RunShowsTheOwnedDeviceAndTheDemoUserSignsIn)
{
    const QString tools = qEnvironmentVariable("ZELVO_TOOLS_DIR");
    if (tools.isEmpty())
        GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
    if (QStandardPaths::findExecutable(QStringLiteral("mariadbd"),
                                       {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")})
            .isEmpty())
        GTEST_SKIP() << "no MariaDB server installed";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dir.setAutoRemove(!HasFailure());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("demo-window.png"));
    QFile::remove(shot);

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZELVO_ROOT"), QStringLiteral(ZELVO_SOURCE_DIR));
    env.insert(QStringLiteral("ZELVO_BUILD"), QFileInfo(tools).absolutePath());
    env.insert(QStringLiteral("ZELVO_HOME"), home);
    env.insert(QStringLiteral("ZELVO_SCREENSHOT"), shot);
    env.remove(QStringLiteral("ZELVO_DEMO_DB"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setStandardOutputFile(dir.filePath(QStringLiteral("run.out")));
    run.start(QStringLiteral("bash"), {QStringLiteral(ZELVO_SOURCE_DIR "/scripts/demo.sh")});
    ASSERT_TRUE(run.waitForStarted(5000));
    const auto output = [&] { return readFile(dir.filePath(QStringLiteral("run.out"))).toStdString(); };
    const auto stopRun = [&] {
        if (run.state() != QProcess::NotRunning) {
            run.terminate();
            if (!run.waitForFinished(60000)) {
                run.kill();
                run.waitForFinished(5000);
            }
        }
    };

    // The picture is written once the window shows the amplifier's state; the database's first
    // start (making its data folder) takes the longest.
    QElapsedTimer waited;
    waited.start();
    while (!(QFileInfo(shot).size() > 0 && !QImage(shot).isNull()) && waited.elapsed() < 120000 &&
           run.state() != QProcess::NotRunning)
        QThread::msleep(100);
    const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        stopRun();
        FAIL() << "no window picture; the script said:\n" << output();
    }
    EXPECT_TRUE(QString::fromStdString(output()).contains(QStringLiteral("table service on http://127.0.0.1:")))
        << output();

    // The card with the green button of an owned device.
    const QRect card(TMF::kCardPlace.topLeft(), QSize(400, TMF::kCardPlace.height()));
    const int green = countPixels(image, card, [](QRgb c) { return qGreen(c) > 100 && qRed(c) < 60 && qBlue(c) < 60; });
    EXPECT_GT(green, 10) << "the owned device's green button";

    // The log peer's readable lines: the Plexo counts and the card's status.
    const QString logLines = QString::fromUtf8(readFile(home + QStringLiteral("/logpeer.log")));
    EXPECT_TRUE(logLines.contains(QStringLiteral("1 users, 1 devices"))) << logLines.right(4000).toStdString();
    EXPECT_TRUE(logLines.contains(QStringLiteral("Registered, owned"))) << logLines.right(4000).toStdString();
    EXPECT_FALSE(logLines.contains(kDemoPin)) << "the demo PIN reached a log record";

    // The demo user signs in through the same check the sign-in window makes, against the table
    // service the program was pointed at.
    const QJsonObject services =
        QJsonDocument::fromJson(readFile(home + QStringLiteral("/CFG/(tServicesCFG).json"))).object();
    const QString tableService = services.value(QStringLiteral("tableService")).toString();
    ASSERT_TRUE(tableService.startsWith(QStringLiteral("http://127.0.0.1:"))) << tableService.toStdString();
    {
        setPlexoReadLimits({100, 20000});
        std::unique_ptr<tcUserMan> users(newService<tcUserMan>());
        users->GetAllOnConnect = true;
        users->SetURI(tableService);
        EXPECT_TRUE(users->checkPW(kDemoEmail.toUpper(), kDemoPin));
        EXPECT_FALSE(users->checkPW(kDemoEmail, QStringLiteral("demo1235")));
        const std::shared_ptr<tcuser> user = users->GetUser(kDemoEmail);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->firstname, QStringLiteral("Dana"));
        setPlexoReadLimits({});
    }

    // The script ends what it started, the database server too, and keeps the data for the next run.
    stopRun();
    QElapsedTimer ending;
    ending.start();
    QStringList left = processesUnder(home);
    while (!left.isEmpty() && ending.elapsed() < 30000) {
        QThread::msleep(100);
        left = processesUnder(home);
    }
    EXPECT_TRUE(left.isEmpty()) << left.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/mariadb/seeded"))) << output();
}

} // namespace
