#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

// The real program, started as a user would with a pause and a switch it does not know: it
// gets through its start-up to the main window and keeps running, and its log reaches the
// log host its settings name.
TEST(StartUp, ProgramComesUpAfterItsPause)
{
    ZELVO_PROGRAM_OR_SKIP(program);

    TestHome home;
    // The main window connects to the amplifier when it is first shown: point it at loopback,
    // where port 0 refuses at once, never at the settings' LAN default.
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("CFG"))));
    QFile settings(home.file(QStringLiteral("CFG/(tZVCFG).json")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("{\"host\":\"127.0.0.1\",\"port\":0}");
    settings.close();
    LogPeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    ASSERT_TRUE(home.writeLoopbackLogHost(peer.port()));
    ASSERT_TRUE(home.writeLoopbackServices());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZELVO_HOME"), home.path());
    // The start-up's own diagnostics on stderr tell how far it got.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zelvo.app.debug=true"));
    p.setProcessEnvironment(env);
    p.setProgram(program);
    p.setArguments({QStringLiteral("sleep"), QStringLiteral("--sleepms=300"), QStringLiteral("--bogus=1")});

    QElapsedTimer sinceStart;
    sinceStart.start();
    p.start();
    ASSERT_TRUE(p.waitForStarted(5000));

    QByteArray err;
    qint64 pauseDoneAt = -1;
    QDeadlineTimer deadline(15000);
    while (!err.contains("start-up: main window shown") && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        if (pauseDoneAt < 0 && err.contains("start-up: pause done"))
            pauseDoneAt = sinceStart.elapsed();
    }
    EXPECT_TRUE(err.contains("start-up: command \"sleep\"")) << err.toStdString();
    EXPECT_TRUE(err.contains("start-up: service contracts \"IDBService IDNSService ILoginService\""))
        << err.toStdString();
    ASSERT_TRUE(err.contains("start-up: main window shown")) << err.toStdString();
    EXPECT_TRUE(err.contains("start-up: styler made, 0 styles")) << "the styler is made with an empty style list";
    EXPECT_LT(err.indexOf("start-up: styler made"), err.indexOf("start-up: pause done"))
        << "among the modules' own steps, before the main block";
    EXPECT_GE(pauseDoneAt, 300) << "the pause ends no sooner than 300 ms after the start";
    EXPECT_LT(err.indexOf("start-up: pause done"), err.indexOf("start-up: main window shown"));
    // The main window's local HTTP answer listens from the window's loading, before its creation
    // handler makes its first service call (the Plexo tables, then the top bar's icon set).
    const qsizetype listening = err.indexOf("start-up: local HTTP answer \"listening on port");
    const qsizetype firstCall = err.indexOf("main window: Plexo tables from");
    const qsizetype secondCall = err.indexOf("main window: icon set");
    EXPECT_GE(listening, 0) << err.toStdString();
    ASSERT_GE(firstCall, 0) << err.toStdString();
    EXPECT_LT(firstCall, secondCall) << "the Plexo tables are the first service call";
    EXPECT_LT(listening, firstCall) << "the local HTTP answer listens before the window's first service call";
    EXPECT_EQ(p.state(), QProcess::Running) << "the program keeps running";
    const auto sleeping =
        peer.waitRecord([](const PeerRecord& r) { return r.textString() == QStringLiteral("Sleeping for 300"); });
    EXPECT_TRUE(sleeping.has_value()) << "the pause is logged to the log host";

    p.kill();
    EXPECT_TRUE(p.waitForFinished(5000));
}
