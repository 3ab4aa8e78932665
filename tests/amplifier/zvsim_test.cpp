// The amplifier simulator, driven as the link's tests will drive it: a real zvsim process and a
// raw loopback socket, comparing the exact bytes on the wire.
#include "tests/support/peers/zvsimprocess.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

constexpr int kReplyTimeoutMs = 2000;
// Long enough for a reply that was not held back to arrive on loopback; short enough to keep
// the suite quick. Delays under test are well above it.
constexpr int kQuietWindowMs = 150;

// One client connection with a line reader, so that a test can see each reply's exact bytes.
class Client {
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return m_socket.waitForConnected(kReplyTimeoutMs);
    }

    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(kReplyTimeoutMs);
    }

    // The next reply including its CR, or whatever arrived (maybe nothing) when time ran out.
    QByteArray reply(int timeoutMs = kReplyTimeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_buffer.contains('\r')) {
            m_buffer += m_socket.readAll();
            if (m_buffer.contains('\r') || deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState)
                break;
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        const qsizetype end = m_buffer.indexOf('\r');
        return end < 0 ? std::exchange(m_buffer, {}) : takeFront(end + 1);
    }

    QByteArray exchange(const QByteArray& command)
    {
        send(command + '\r');
        return reply();
    }

    // True when nothing at all arrives within the window.
    bool quietFor(int ms)
    {
        if (!m_buffer.isEmpty())
            return false;
        m_socket.waitForReadyRead(ms);
        m_buffer += m_socket.readAll();
        return m_buffer.isEmpty();
    }

    bool closedByPeer()
    {
        const QDeadlineTimer deadline(kReplyTimeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            m_buffer += m_socket.readAll();
        }
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }

    QByteArray unread() const { return m_buffer; }

private:
    QByteArray takeFront(qsizetype n)
    {
        QByteArray front = m_buffer.left(n);
        m_buffer.remove(0, n);
        return front;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

class ZvSimTest : public ::testing::Test {
protected:
    void startSim(const QStringList& args = {})
    {
        ASSERT_TRUE(m_sim.start(args)) << m_sim.errorString().toStdString();
        ASSERT_TRUE(m_client.connectTo(m_sim.port()));
    }

    void TearDown() override { EXPECT_TRUE(m_sim.stop()) << m_sim.errorString().toStdString(); }

    ZvSimProcess m_sim;
    Client m_client;
};

struct Step {
    QByteArray command;
    QByteArray reply; // exact bytes, CR included
};

struct ConversationCase {
    const char* name;
    QStringList args;
    std::vector<Step> steps;
    QString finalState;
};

TEST(ZvSimCommands, AnswersEveryCommandAsTheAmplifierDoes)
{
    const std::vector<ConversationCase> cases = {
        {"queries report the default state",
         {},
         {{"-p.?", "-p.0\r"}, {"-m.?", "-m.0\r"}, {"-v.?", "-v.30\r"}, {"-i.?", "-i.2\r"}},
         "power=0 mute=0 volume=30 input=0"},
        {"queries report the state given on the command line",
         {"--power", "1", "--mute", "1", "--volume", "42", "--input", "3"},
         {{"-p.?", "-p.1\r"}, {"-m.?", "-m.1\r"}, {"-v.?", "-v.42\r"}, {"-i.?", "-i.5\r"}},
         "power=1 mute=1 volume=42 input=3"},
        {"power on and off",
         {},
         {{"-p.1", "-p.1\r"}, {"-p.?", "-p.1\r"}, {"-p.0", "-p.0\r"}, {"-p.?", "-p.0\r"}, {"-p.1", "-p.1\r"}},
         "power=1 mute=0 volume=30 input=0"},
        {"mute on and off",
         {},
         {{"-m.1", "-m.1\r"}, {"-m.?", "-m.1\r"}, {"-m.0", "-m.0\r"}, {"-m.?", "-m.0\r"}},
         "power=0 mute=0 volume=30 input=0"},
        {"volume is set and read back without leading zeros",
         {},
         {{"-v.35", "-v.35\r"}, {"-v.?", "-v.35\r"}, {"-v.07", "-v.7\r"}, {"-v.0", "-v.0\r"}, {"-v.98", "-v.98\r"}},
         "power=0 mute=0 volume=98 input=0"},
        {"volume is clamped to the knob's range",
         {},
         {{"-v.120", "-v.98\r"}, {"-v.-5", "-v.0\r"}, {"-v.?", "-v.0\r"}},
         "power=0 mute=0 volume=0 input=0"},
        {"inputs are selected by index and reported two higher",
         {},
         {{"-i.2", "-i.4\r"}, {"-i.?", "-i.4\r"}, {"-i.0", "-i.2\r"}, {"-i.10", "-i.12\r"}, {"-i.?", "-i.12\r"}},
         "power=0 mute=0 volume=30 input=10"},
        {"malformed commands are refused and change nothing",
         {"--volume", "20", "--input", "1"},
         {{"-i.11", "e.1\r"},
          {"-i.-1", "e.1\r"},
          {"-v.abc", "e.1\r"},
          {"-v.", "e.1\r"},
          {"-v.+5", "e.1\r"},
          {"-v.1234567890", "e.1\r"},
          {"-v. 5", "e.1\r"},
          {"-p.2", "e.1\r"},
          {"-m.on", "e.1\r"},
          {"-V.?", "e.1\r"},
          {"-x.1", "e.1\r"},
          {" -v.?", "e.1\r"},
          {"hello", "e.1\r"},
          {"-v.?", "-v.20\r"},
          {"-i.?", "-i.3\r"}},
         "power=0 mute=0 volume=20 input=1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ZvSimProcess sim;
        ASSERT_TRUE(sim.start(row.args)) << sim.errorString().toStdString();
        Client client;
        ASSERT_TRUE(client.connectTo(sim.port()));
        for (const auto& step : row.steps) {
            SCOPED_TRACE(step.command.toStdString());
            EXPECT_EQ(client.exchange(step.command), step.reply);
        }
        EXPECT_EQ(sim.state(), row.finalState);
        EXPECT_TRUE(sim.stop());
    }
}

TEST_F(ZvSimTest, SplitsTheStreamAtCarriageReturnsOnly)
{
    startSim();
    // Several commands in one packet, a command split across packets, and stray LFs.
    m_client.send("-p.1\r-m.1\r\n-v.4");
    m_client.send("0\r\n-v.?\r");
    EXPECT_EQ(m_client.reply(), "-p.1\r");
    EXPECT_EQ(m_client.reply(), "-m.1\r");
    EXPECT_EQ(m_client.reply(), "-v.40\r");
    EXPECT_EQ(m_client.reply(), "-v.40\r");

    // An LF does not end a command (the amplifier waits for its CR), and a bare CR is no command.
    m_client.send("-i.3\n");
    EXPECT_TRUE(m_client.quietFor(kQuietWindowMs)) << m_client.unread().toStdString();
    m_client.send("\r");
    EXPECT_EQ(m_client.reply(), "-i.5\r");
    m_client.send("\r\r");
    EXPECT_TRUE(m_client.quietFor(kQuietWindowMs)) << m_client.unread().toStdString();

    // A runaway line is refused once it ends, and the connection stays usable.
    m_client.send(QByteArray(1000, 'x') + '\r');
    EXPECT_EQ(m_client.reply(), "e.1\r");
    EXPECT_EQ(m_client.exchange("-v.?"), "-v.40\r");
}

TEST_F(ZvSimTest, ConnectionsShareOneAmplifier)
{
    startSim();
    Client second;
    ASSERT_TRUE(second.connectTo(m_sim.port()));
    EXPECT_EQ(m_client.exchange("-v.22"), "-v.22\r");
    EXPECT_EQ(second.exchange("-v.?"), "-v.22\r");
    EXPECT_EQ(second.exchange("-i.5"), "-i.7\r");
    EXPECT_EQ(m_client.exchange("-i.?"), "-i.7\r");
}

TEST_F(ZvSimTest, RecordsEveryByteReceived)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("wire.bin"));
    {
        QFile earlier(file);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run|");
    }
    startSim({QStringLiteral("--record"), file});
    // Valid and invalid commands, stray LF, non-ASCII UTF-8 and a NUL: all of it is kept as sent.
    const QByteArray first = QByteArray("-v.35\r\n-V.?\r-v.\xc3\xa4\r") + '\0' + "-p.1\r";
    m_client.send(first);
    for (int i = 0; i < 4; ++i)
        m_client.reply();
    Client second;
    ASSERT_TRUE(second.connectTo(m_sim.port()));
    EXPECT_EQ(second.exchange("-m.?"), "-m.0\r");
    m_client.send("-i.4");
    EXPECT_TRUE(m_client.quietFor(kQuietWindowMs));

    const QByteArray expected = first + "-m.?\r" + "-i.4";
    EXPECT_EQ(m_sim.recorded().toHex(' '), expected.toHex(' '));
    QFile recorded(file);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll().toHex(' '), ("earlier run|" + expected).toHex(' '));
}

// Each misbehaviour can be switched on when the simulator starts or while it runs.
struct Route {
    const char* name;
    QStringList args;
    QString control;
};

void switchOn(ZvSimProcess& sim, const Route& route)
{
    ASSERT_TRUE(sim.start(route.args)) << sim.errorString().toStdString();
    if (!route.control.isEmpty()) {
        ASSERT_EQ(sim.control(route.control), "OK " + route.control);
    }
}

// The checks once per route, each time against a fresh simulator with the misbehaviour on and a
// client connected to it; the simulator must stop cleanly afterwards.
template<class Checks> void onEachRoute(const std::vector<Route>& routes, Checks checks)
{
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        ZvSimProcess sim;
        switchOn(sim, route);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        Client client;
        ASSERT_TRUE(client.connectTo(sim.port()));
        checks(sim, client);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(sim.stop());
    }
}

TEST(ZvSimSwitches, AnswersErrorsWhenTold)
{
    const std::vector<Route> routes = {{"command line", {"--error"}, {}}, {"control", {}, "error on"}};
    onEachRoute(routes, [](ZvSimProcess& sim, Client& client) {
        for (const QByteArray command : {"-p.1", "-v.50", "-i.3", "-v.?", "-i.?", "bogus"})
            EXPECT_EQ(client.exchange(command), "e.1\r") << command.toStdString();
        EXPECT_EQ(sim.state(), "power=0 mute=0 volume=30 input=0");
        ASSERT_TRUE(sim.setError(false));
        EXPECT_EQ(client.exchange("-v.50"), "-v.50\r");
    });
}

TEST(ZvSimSwitches, AnswersNonNumbersWhenTold)
{
    const std::vector<Route> routes = {{"command line", {"--non-numeric"}, {}}, {"control", {}, "nonnumeric on"}};
    onEachRoute(routes, [](ZvSimProcess& sim, Client& client) {
        EXPECT_EQ(client.exchange("-v.?"), "-v.abc\r");
        EXPECT_EQ(client.exchange("-i.?"), "-i.abc\r");
        EXPECT_EQ(client.exchange("-m.?"), "-m.abc\r");
        EXPECT_EQ(client.exchange("-p.?"), "-p.abc\r");
        // Set commands still work and answer normally; a malformed one is still refused.
        EXPECT_EQ(client.exchange("-v.12"), "-v.12\r");
        EXPECT_EQ(client.exchange("-v.x"), "e.1\r");
        EXPECT_EQ(sim.state(), "power=0 mute=0 volume=12 input=0");
        ASSERT_TRUE(sim.setNonNumeric(false));
        EXPECT_EQ(client.exchange("-v.?"), "-v.12\r");
    });
}

TEST(ZvSimSwitches, StaysSilentWhenToldButStillObeys)
{
    const std::vector<Route> routes = {{"command line", {"--silent"}, {}}, {"control", {}, "silent on"}};
    onEachRoute(routes, [](ZvSimProcess& sim, Client& client) {
        client.send("-v.50\r-p.1\r-v.?\r");
        EXPECT_TRUE(client.quietFor(kQuietWindowMs)) << client.unread().toStdString();
        EXPECT_EQ(sim.state(), "power=1 mute=0 volume=50 input=0");
        // Speaking again answers the next command only: nothing held back comes out.
        ASSERT_TRUE(sim.setSilent(false));
        EXPECT_EQ(client.exchange("-m.?"), "-m.0\r");
    });
}

TEST(ZvSimSwitches, DelaysRepliesWhenToldAndKeepsTheirOrder)
{
    // Far above the quiet window, so a busy machine that holds this thread a while cannot
    // bring the delayed reply into it.
    const std::vector<Route> routes = {{"command line", {"--delay-ms", "1500"}, {}}, {"control", {}, "delay 1500"}};
    onEachRoute(routes, [](ZvSimProcess& sim, Client& client) {
        client.send("-v.?\r");
        EXPECT_TRUE(client.quietFor(kQuietWindowMs)) << client.unread().toStdString();
        // A later command without a delay must not overtake the one still waiting.
        ASSERT_TRUE(sim.setDelay(0));
        client.send("-v.31\r");
        EXPECT_EQ(client.reply(1500 + kReplyTimeoutMs), "-v.30\r");
        EXPECT_EQ(client.reply(), "-v.31\r");
        EXPECT_EQ(client.exchange("-v.?"), "-v.31\r");
    });
}

TEST(ZvSimSwitches, DropsTheConnectionAfterSoManyCommands)
{
    const std::vector<Route> routes = {{"command line", {"--drop-after", "2"}, {}}, {"control", {}, "dropafter 2"}};
    onEachRoute(routes, [](ZvSimProcess& sim, Client& client) {
        EXPECT_EQ(client.exchange("-v.?"), "-v.30\r");
        // The second command is carried out and answered, then the line goes dead; what came
        // with it is left unanswered.
        client.send("-p.1\r-m.1\r");
        EXPECT_EQ(client.reply(), "-p.1\r");
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_EQ(client.unread(), QByteArray());
        EXPECT_EQ(sim.state(), "power=1 mute=0 volume=30 input=0");

        // A new connection counts afresh.
        Client again;
        ASSERT_TRUE(again.connectTo(sim.port()));
        EXPECT_EQ(again.exchange("-m.?"), "-m.0\r");
        EXPECT_EQ(again.exchange("-p.?"), "-p.1\r");
        EXPECT_TRUE(again.closedByPeer());
    });
}

TEST(ZvSimSwitches, TricklesRepliesWhenTold)
{
    const std::vector<Route> routes = {{"command line", {"--trickle-ms", "400"}, {}}, {"control", {}, "trickle 400"}};
    onEachRoute(routes, [](ZvSimProcess& sim, Client& client) {
        client.send("-v.?\r-m.?\r");
        // Six bytes 400 ms apart: only the first few are there after 200 ms, even when this
        // thread was held for a while after the send.
        const QByteArray early = client.reply(200);
        EXPECT_LT(early.size(), 6) << early.toStdString();
        EXPECT_TRUE(QByteArray("-v.30\r").startsWith(early)) << early.toStdString();
        EXPECT_EQ(early + client.reply(6 * 400 + kReplyTimeoutMs), "-v.30\r");
        ASSERT_TRUE(sim.setTrickleMs(0));
        EXPECT_EQ(client.reply(), "-m.0\r") << "the rest comes at once";
    });
}

TEST(ZvSimSwitches, EndsLinesAsToldWhenTold)
{
    const std::vector<Route> crlf = {{"command line", {"--line-end", "crlf"}, {}}, {"control", {}, "lineend crlf"}};
    onEachRoute(crlf, [](ZvSimProcess& sim, Client& client) {
        ASSERT_TRUE(sim.inject("-p.1"));
        client.send("-v.?\r-m.?\r");
        EXPECT_EQ(client.reply(), "-p.1\r");
        EXPECT_EQ(client.reply(), "\n-v.30\r");
        EXPECT_EQ(client.reply(), "\n-m.0\r");
        ASSERT_EQ(sim.control("lineend cr"), "OK lineend cr");
        EXPECT_EQ(client.exchange("-p.?"), "\n-p.0\r");
        EXPECT_EQ(client.exchange("-p.?"), "-p.0\r");
    });
    // A stray LF after each line, or before it.
    const std::vector<Route> crlflf = {{"command line", {"--line-end", "crlflf"}, {}},
                                       {"control", {}, "lineend crlflf"}};
    onEachRoute(crlflf, [](ZvSimProcess& sim, Client& client) {
        ASSERT_TRUE(sim.inject("-p.1"));
        client.send("-v.?\r");
        EXPECT_EQ(client.reply(), "-p.1\r");
        EXPECT_EQ(client.reply(), "\n\n-v.30\r");
        ASSERT_EQ(sim.control("lineend cr"), "OK lineend cr");
        EXPECT_EQ(client.exchange("-p.?"), "\n\n-p.0\r");
    });
    const std::vector<Route> lf = {{"command line", {"--line-start", "lf"}, {}}, {"control", {}, "linestart lf"}};
    onEachRoute(lf, [](ZvSimProcess& sim, Client& client) {
        EXPECT_EQ(client.exchange("-m.?"), "\n-m.0\r");
        ASSERT_EQ(sim.control("linestart none"), "OK linestart none");
        EXPECT_EQ(client.exchange("-p.?"), "-p.0\r");
    });
    // No end at all: a scripted raw reply carries its own CR, or none.
    const std::vector<Route> none = {{"command line", {"--line-end", "none"}, {}}, {"control", {}, "lineend none"}};
    onEachRoute(none, [](ZvSimProcess& sim, Client& client) {
        ASSERT_TRUE(sim.queueRawReply("-v.35"));
        ASSERT_TRUE(sim.queueRawReply("-i.4\r"));
        client.send("-v.?\r-i.?\r");
        EXPECT_EQ(client.reply(), "-v.35-i.4\r");
    });
}

TEST(ZvSimSwitches, SendsABurstOfUnaskedLinesAtConnectWhenTold)
{
    ZvSimProcess sim;
    ASSERT_TRUE(sim.start({"--burst", "1500", "--burst-line", "-v.1", "--volume", "35"}))
        << sim.errorString().toStdString();
    Client client;
    ASSERT_TRUE(client.connectTo(sim.port()));
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(client.reply(), "-v.1\r") << "line " << i;
    EXPECT_EQ(client.exchange("-v.?"), "-v.35\r");
    EXPECT_EQ(sim.control("burst 2"), "OK burst 2");
    Client later;
    ASSERT_TRUE(later.connectTo(sim.port()));
    EXPECT_EQ(later.reply(), "-v.1\r");
    EXPECT_EQ(later.reply(), "-v.1\r");
    EXPECT_EQ(later.exchange("-p.?"), "-p.0\r");
    EXPECT_TRUE(sim.stop());
}

TEST_F(ZvSimTest, SendsInjectedLinesBeforeTheNextReply)
{
    startSim({"--delay-ms", "1500"});
    ASSERT_TRUE(m_sim.inject("-p.1"));
    ASSERT_TRUE(m_sim.inject("-m.1"));
    m_client.send("-v.?\r");
    // Unasked, so not held back by the delay.
    EXPECT_EQ(m_client.reply(1000), "-p.1\r");
    EXPECT_EQ(m_client.reply(1500 + kReplyTimeoutMs), "-v.30\r");
    EXPECT_EQ(m_client.exchange("-i.?"), "-m.1\r");
    EXPECT_EQ(m_client.reply(1500 + kReplyTimeoutMs), "-i.2\r");
    EXPECT_EQ(m_sim.state(), "power=0 mute=0 volume=30 input=0") << "what is sent unasked changes nothing";
}

TEST_F(ZvSimTest, AnswersWithScriptedRawBytes)
{
    startSim();
    const QByteArray bytes("-v.3\0\xff\xfe"
                           "5",
                           8);
    ASSERT_TRUE(m_sim.queueRawReply(bytes)) << m_sim.errorString().toStdString();
    EXPECT_EQ(m_client.exchange("-v.?").toHex(' '), (bytes + '\r').toHex(' '));
    EXPECT_EQ(m_sim.control("replyhex 2d7"), "ERROR replyhex needs pairs of hexadecimal digits, at most 256 bytes");
    EXPECT_EQ(m_client.exchange("-v.?"), "-v.30\r");
}

TEST_F(ZvSimTest, DropsEveryConnectionOnRequest)
{
    startSim();
    Client second;
    ASSERT_TRUE(second.connectTo(m_sim.port()));
    EXPECT_EQ(second.exchange("-v.?"), "-v.30\r");
    EXPECT_EQ(m_client.exchange("-v.?"), "-v.30\r");
    ASSERT_TRUE(m_sim.setDelay(10000));
    m_client.send("-v.?\r");
    EXPECT_EQ(m_sim.drop(), 2);
    // The reply that was still waiting is gone with its connection.
    EXPECT_TRUE(m_client.closedByPeer());
    EXPECT_EQ(m_client.unread(), QByteArray());
    EXPECT_TRUE(second.closedByPeer());

    ASSERT_TRUE(m_sim.setDelay(0));
    Client third;
    ASSERT_TRUE(third.connectTo(m_sim.port()));
    EXPECT_EQ(third.exchange("-p.?"), "-p.0\r");
}

TEST_F(ZvSimTest, AnswersWithScriptedRawRepliesInTurn)
{
    startSim();
    // Replies the amplifier model never gives: an upper-case prefix, input numbers outside the
    // table, blanks, an empty line. Each is used once, in order; then the model answers again.
    for (const QByteArray text : {"-V.35", "-i.0", "-i.13", "-v. 7 x", ""})
        ASSERT_TRUE(m_sim.queueReply(text)) << m_sim.errorString().toStdString();
    EXPECT_EQ(m_client.exchange("-v.?"), "-V.35\r");
    EXPECT_EQ(m_client.exchange("-i.?"), "-i.0\r");
    // The command under a scripted reply is still carried out.
    EXPECT_EQ(m_client.exchange("-v.44"), "-i.13\r");
    EXPECT_EQ(m_client.exchange("-p.?"), "-v. 7 x\r");
    EXPECT_EQ(m_client.exchange("-m.?"), "\r");
    EXPECT_EQ(m_client.exchange("-v.?"), "-v.44\r");

    // Silence still wins over a script, and the scripted reply is used up by its command.
    ASSERT_TRUE(m_sim.queueReply("-p.7"));
    ASSERT_TRUE(m_sim.setSilent(true));
    m_client.send("-p.?\r");
    EXPECT_TRUE(m_client.quietFor(kQuietWindowMs)) << m_client.unread().toStdString();
    ASSERT_TRUE(m_sim.setSilent(false));
    EXPECT_EQ(m_client.exchange("-p.?"), "-p.0\r");

    EXPECT_EQ(m_sim.control(QStringLiteral("reply ") + QString(300, u'x')),
              "ERROR reply needs one line of at most 256 bytes");
    EXPECT_EQ(m_client.exchange("-v.?"), "-v.44\r");
}

TEST_F(ZvSimTest, ControlChannelRefusesWhatItDoesNotKnow)
{
    startSim();
    const std::vector<std::pair<QString, QString>> cases = {
        {"bogus", "ERROR unknown command: bogus"},
        {"delay -1", "ERROR delay needs a whole number, 0 or more"},
        {"delay soon", "ERROR delay needs a whole number, 0 or more"},
        {"error maybe", "ERROR error needs on or off"},
        {"silent", "ERROR silent needs on or off"},
        {"state now", "ERROR state takes no argument"},
        {"delay 1 2", "ERROR too many words: delay 1 2"},
        {"lineend lf", "ERROR lineend needs cr, crlf, crlflf or none"},
        {"linestart cr", "ERROR linestart needs none or lf"},
    };
    for (const auto& [line, answer] : cases) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(m_sim.control(line), answer);
    }
    EXPECT_EQ(m_client.exchange("-v.?"), "-v.30\r");
    EXPECT_EQ(m_sim.control(QStringLiteral("quit")), "BYE");
}

TEST(ZvSimCommandLine, RefusesBadSettingsAndStartsNothing)
{
    const std::vector<std::pair<const char*, QStringList>> cases = {
        {"a non-loopback address", {"--bind", "192.168.1.10"}},
        {"an address that is none", {"--bind", "amp.example"}},
        {"a volume above the range", {"--volume", "99"}},
        {"an input outside the table", {"--input", "11"}},
        {"a power that is no flag", {"--power", "2"}},
        {"a negative delay", {"--delay-ms", "-1"}},
        {"a negative trickle", {"--trickle-ms", "-5"}},
        {"a burst that is no number", {"--burst", "many"}},
        {"a line end the simulator does not know", {"--line-end", "lf"}},
        {"a line start the simulator does not know", {"--line-start", "cr"}},
        {"a stray argument", {"extra"}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        ZvSimProcess sim;
        EXPECT_FALSE(sim.start(args));
        EXPECT_FALSE(sim.isRunning());
    }
}

TEST(ZvSimCommandLine, ListensOnIpv6Loopback)
{
    ZvSimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--bind"), QStringLiteral("::1")})) << sim.errorString().toStdString();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("::1"), sim.port());
    if (!socket.waitForConnected(kReplyTimeoutMs))
        GTEST_SKIP() << "no IPv6 loopback here";
    socket.write("-p.?\r");
    socket.waitForBytesWritten(kReplyTimeoutMs);
    QByteArray got;
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    while (!got.contains('\r') && socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
        got += socket.readAll();
    EXPECT_EQ(got, "-p.0\r");
}

} // namespace
