// The log configuration file read by the real program at start: whatever the file holds, the
// program comes up and keeps running, and its switches decide what reaches the log host.
#include "tests/support/peers/peerprocess.h"
#include "tests/support/peers/transport_logpeer.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
// Puts the FF FE byte order mark ahead of the string's UTF-16 code units, in this machine's byte
// order. text.size() counts code units, so doubling it gives the byte count.
QByteArray utf16WithMark(const QString& text)
{
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}
} // namespace

TEST(VyrnConfigFile, ProgramStartsAndHonoursTheSwitches)
{
    ZELVO_PROGRAM_OR_SKIP(program);

    struct Row {
        const char* name;
        QByteArray file; // null: no file
        bool sleepingLogged; // the start-up manager's "Sleeping for" record reaches the log host
    };
    // A null file means no vyrn.json is written. sleepingLogged says whether the start-up
    // manager's record is expected at the log host for that file.
    const std::vector<Row> rows = {
        {"no file", QByteArray(), true},
        {"global switch off", R"({"Enabled":false})", false},
        {"the start-up manager's class off", R"({"classes":[{"OwnerClass":"txAppMan","enable":false}]})", false},
        {"another class off", R"({"classes":[{"OwnerClass":"txIcons","enable":false}]})", true},
        {"\"Classes\" is not the class list", R"({"Classes":[{"OwnerClass":"txAppMan","enable":false}]})", true},
        {"an error part-way: what was read before holds", R"({"Enabled":false,"KeepErrors":"x"})", false},
        {"an empty entry", R"({"classes":[{}]})", true},
        {"a null entry", R"({"classes":[null]})", true},
        {"MaxErrors 0", R"({"KeepErrors":true,"classes":[{"OwnerClass":"txAppMan","MaxErrors":0}]})", true},
        {"MaxErrors 2", R"({"KeepErrors":true,"classes":[{"OwnerClass":"txAppMan","MaxErrors":2}]})", true},
        {"whitespace only", " \r\n\t ", true},
        {"UTF-16 with its mark", utf16WithMark(QStringLiteral(R"({"Enabled":false})")), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHome home;
        // Each row gets a fresh home with the same amplifier, log host and service settings, so
        // vyrn.json is the only thing that differs between rows.
        ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"), R"({"host":"127.0.0.1","port":0})"));
        LogPeerProcess peer;
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        ASSERT_TRUE(home.writeLoopbackLogHost(peer.port()));
        ASSERT_TRUE(home.writeLoopbackServices());
        // isNull rather than isEmpty, so that the whitespace-only row still writes its file.
        if (!row.file.isNull()) {
            ASSERT_TRUE(writeFile(home.file(QStringLiteral("vyrn/vyrn.json")), row.file));
        }

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the windowed program start without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZELVO_HOME"), home.path());
        // Turns on debug output for the zelvo.app category, where the start-up line is expected on
        // standard error.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zelvo.app.debug=true"));
        p.setProcessEnvironment(env);
        p.setProgram(program);
        p.setArguments({QStringLiteral("sleep"), QStringLiteral("--sleepms=10")});
        p.start();
        ASSERT_TRUE(p.waitForStarted(5000));
        QByteArray err;
        QDeadlineTimer deadline(15000);
        // Reads standard error in 100 ms slices until the start-up line appears, 15 seconds pass,
        // or the program exits.
        while (!err.contains("start-up: main window shown") && !deadline.hasExpired() &&
               p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
        }
        EXPECT_TRUE(err.contains("start-up: main window shown")) << err.toStdString();
        EXPECT_EQ(p.state(), QProcess::Running) << "the program keeps running";
        // When the record must not arrive, two seconds without it are enough; waiting the full
        // five would only slow the rows down.
        const auto sleeping =
            peer.waitRecord([](const PeerRecord& r) { return r.textString() == QStringLiteral("Sleeping for 10"); },
                            row.sleepingLogged ? 5000 : 2000);
        EXPECT_EQ(sleeping.has_value(), row.sleepingLogged);
        // The program keeps running on its own, so it is killed before the next row starts its own
        // copy.
        p.kill();
        EXPECT_TRUE(p.waitForFinished(5000));
    }
}
