// The amplifier link against a running simulator (tools/zvsim) on a loopback port: what goes
// out on the wire, byte for byte, as the simulator recorded it; what the link makes of the
// replies, scripted where the simulator's own model never answers so.
#include "amplifier/ezverror.h"
#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "amplifier/tzvstatus.h"
#include "core/reflection/reflect.h"
#include "tests/core/thread/threadtesting.h"
#include "tests/support/refusingport.h"
#include "tests/support/testhome.h"
#include "tests/support/peers/zvsimprocess.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The fields of a state record, comparable and printable.
struct Fields {
    int MasterVolume = 0;
    QString VolumeDisplay;
    int Input = 0;
    QString InputDisplay;
    bool Mute = false;
    bool power = false;

    static Fields of(const tZVStatus& s)
    {
        return {s.MasterVolume, s.VolumeDisplay, s.Input, s.InputDisplay, s.Mute, s.power};
    }
    bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Fields& f)
{
    return os << "{volume " << f.MasterVolume << " \"" << f.VolumeDisplay.toStdString() << "\", input " << f.Input
              << " \"" << f.InputDisplay.toStdString() << "\", mute " << f.Mute << ", power " << f.power << "}";
}

// Listens as the main window does; remembers what it saw and what was on the wire by then.
struct StateListener {
    ZvSimProcess* sim = nullptr;
    int calls = 0;
    tZVStatus* record = nullptr;
    Fields seen;
    QByteArray wireSoFar;

    void changed(tZVStatus* s)
    {
        ++calls;
        record = s;
        seen = Fields::of(*s);
        if (sim)
            wireSoFar = sim->recorded();
    }
};

struct ErrorListener {
    std::vector<TObject*> senders;
    void failed(TObject* sender) { senders.push_back(sender); }
};

struct NewThreads {
    std::vector<const void*> threads;
    QStringList names;
    void added(TObject* t)
    {
        threads.push_back(t);
        names << static_cast<txthread*>(t)->name;
    }
};

TDateTime localNow()
{
    static const QDate epoch(1899, 12, 30);
    const QDateTime now = QDateTime::currentDateTime();
    return TDateTime(double(epoch.daysTo(now.date())) + now.time().msecsSinceStartOfDay() / 86400000.0);
}

class LinkTest : public ThreadFixture {
protected:
    void SetUp() override
    {
        ThreadFixture::SetUp();
        ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
        tZVCFG& settings = createCfg();
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = sim.port();
    }

    void TearDown() override
    {
        link.reset();
        destroyZV();
        destroyCfg();
        EXPECT_TRUE(sim.stop()) << sim.errorString().toStdString();
        ThreadFixture::TearDown();
    }

    void connectLink()
    {
        link.reset(newObject<tZV>());
        listener.sim = &sim;
        link->onStateChange = TZVStateEvent(&listener, &StateListener::changed);
        link->onerror = TNotifyEvent(&errors, &ErrorListener::failed);
    }

    // What the link sent while `step` ran.
    QByteArray wireDuring(const std::function<void()>& step)
    {
        const qsizetype before = sim.recorded().size();
        step();
        return sim.recorded().mid(before);
    }

    void script(const std::vector<QByteArray>& replies)
    {
        for (const QByteArray& r : replies)
            ASSERT_TRUE(sim.queueReply(r)) << sim.errorString().toStdString();
    }

    TestHome home;
    ZvSimProcess sim;
    std::unique_ptr<tZV> link;
    StateListener listener;
    ErrorListener errors;
};

const QByteArray kStateQueryWire = "-v.?\r-i.?\r-m.?\r-p.?\r-p.?\r";

TEST_F(LinkTest, SendsEachCommandAsItsExactBytes)
{
    connectLink();
    struct Row {
        const char* name;
        std::function<bool(tZV&)> call;
        QByteArray wire;
        bool result;
    };
    const std::vector<Row> rows = {
        {"volume 40", [](tZV& z) { return z.SetVolume(40); }, "-v.40\r", true},
        {"volume 0", [](tZV& z) { return z.SetVolume(0); }, "-v.0\r", true},
        {"a negative volume keeps its minus", [](tZV& z) { return z.SetVolume(-5); }, "-v.-5\r", true},
        {"volume as text goes out unchecked", [](tZV& z) { return z.SetVolume(QStringLiteral("07")); }, "-v.07\r", true},
        {"volume text the amplifier refuses", [](tZV& z) { return z.SetVolume(QStringLiteral("loud")); }, "-v.loud\r", false},
        {"text beyond ASCII goes out as UTF-8", [](tZV& z) { return z.SetVolume(QStringLiteral("\u00e4")); }, "-v.\xc3\xa4\r", false},
        {"power on", [](tZV& z) { return z.SetPower(true); }, "-p.1\r", true},
        {"power off", [](tZV& z) { return z.SetPower(false); }, "-p.0\r", true},
        {"mute on", [](tZV& z) { return z.SetMute(true); }, "-m.1\r", true},
        {"mute off", [](tZV& z) { return z.SetMute(false); }, "-m.0\r", true},
        {"an input by name in lower case sends its table index", [](tZV& z) { return z.SetInput(QStringLiteral("analog 1")); }, "-i.2\r", true},
        {"the first input", [](tZV& z) { return z.SetInput(QStringLiteral("XLR 1")); }, "-i.0\r", true},
        {"the last input in upper case", [](tZV& z) { return z.SetInput(QStringLiteral("NETWORK")); }, "-i.10\r", true},
        {"an unknown input sends nothing", [](tZV& z) { return z.SetInput(QStringLiteral("Phono")); }, "", false},
        {"an empty input name sends nothing", [](tZV& z) { return z.SetInput(QString()); }, "", false},
        {"a command the amplifier does not know", [](tZV& z) { QString r; return z.doCmd(QStringLiteral("-x.1"), r); }, "-x.1\r", false},
        {"volume steps send nothing", [](tZV& z) { return z.VolUp() || z.VolDown() || !z.GetVolume().isEmpty(); }, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool result = !row.result;
        EXPECT_EQ(wireDuring([&] { result = row.call(*link); }).toHex(' '), row.wire.toHex(' '));
        EXPECT_EQ(result, row.result);
    }
    // The amplifier obeyed: the last volume, power, mute and input set above.
    EXPECT_EQ(sim.state(), "power=0 mute=0 volume=7 input=10");
    EXPECT_TRUE(errors.senders.empty()) << "refusals are no failures of the link: " << link->error.toStdString();
}

TEST_F(LinkTest, DoCmdTakesTheCommandPrefixOutOfTheReply)
{
    connectLink();
    struct Row {
        const char* name;
        QByteArray reply;
        QString expected;
        bool result;
    };
    const std::vector<Row> rows = {
        {"the command's own prefix", "-v.35", "35", true},
        {"a prefix in upper case", "-V.35", "35", true},
        {"a prefix of another command", "-P.1", "1", true},
        {"each prefix once, wherever it stands", "1-m.-v.-v.", "1-v.", true},
        {"no prefix", "ok", "ok", true},
        {"an empty line", "", "", true},
        {"a refusal", "e.1", "e.1", false},
        {"a refusal after the prefix", "-v.e.", "e.", false},
        {"upper case is no refusal", "E.1", "E.1", true},
        {"bytes beyond ASCII", "-v.\xc3\xa4", "??", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script({row.reply});
        QString r = QStringLiteral("left over");
        EXPECT_EQ(link->doCmd(QStringLiteral("-v.?"), r), row.result);
        EXPECT_EQ(r, row.expected);
    }
    EXPECT_TRUE(errors.senders.empty()) << link->error.toStdString();
    EXPECT_EQ(log.find(QStringLiteral("CMD: -v.?")).size(), rows.size()) << "each command and its raw reply are logged";
}

TEST_F(LinkTest, StateQuerySendsFiveQueriesAndFillsTheRecord)
{
    connectLink();
    ASSERT_TRUE(link->SetPower(true));
    ASSERT_TRUE(link->SetMute(true));
    ASSERT_TRUE(link->SetVolume(42));
    ASSERT_TRUE(link->SetInput(QStringLiteral("Analog 2")));

    const qsizetype before = sim.recorded().size();
    const TDateTime earliest = localNow();
    EXPECT_EQ(link->status(), QString());
    const TDateTime latest = localNow();

    EXPECT_EQ(sim.recorded().mid(before).toHex(' '), kStateQueryWire.toHex(' '));
    const Fields expected{42, QStringLiteral("42"), 5, QStringLiteral("Analog 2"), true, true};
    EXPECT_EQ(Fields::of(*link->LastState), expected);
    EXPECT_GE(link->LastState->updated.value, earliest.value);
    EXPECT_LE(link->LastState->updated.value, latest.value);

    // The listener is told once, on this thread, with the filled record, before the last power
    // query goes out.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.record, link->LastState.get());
    EXPECT_EQ(listener.seen, expected);
    EXPECT_EQ(listener.wireSoFar.mid(before).toHex(' '), kStateQueryWire.left(20).toHex(' '));

    const auto statusLines = log.find(QStringLiteral("STATUS"));
    EXPECT_EQ(statusLines.size(), 1u);
    const auto vol = log.find(QStringLiteral("vol"));
    ASSERT_EQ(vol.size(), 1u);
    EXPECT_EQ(vol.front().value, "-p.1") << "the last reply is logged as it came";
}

TEST_F(LinkTest, StateQueryReadsWhatTheAmplifierReports)
{
    connectLink();
    struct Row {
        const char* name;
        std::vector<QByteArray> replies; // to -v.?, -i.?, -m.?, -p.?
        Fields expected;
    };
    const std::vector<Row> rows = {
        {"prefixes in upper case", {"-V.35", "-I.2", "-M.1", "-P.1"}, {35, "35", 2, "XLR 1", true, true}},
        {"the amplifier counts inputs from two", {"-v.0", "-i.4", "-m.0", "-p.0"}, {0, "0", 4, "Analog 1", false, false}},
        {"the last input", {"-v.98", "-i.12", "-m.1", "-p.0"}, {98, "98", 12, "Network", true, false}},
        {"an input number below the table shows as the number", {"-v.1", "-i.0", "-m.0", "-p.1"}, {1, "1", 0, "0", false, true}},
        {"an input number above the table shows as the number", {"-v.1", "-i.13", "-m.0", "-p.1"}, {1, "1", 13, "13", false, true}},
        {"a negative volume", {"-v.-3", "-i.3", "-m.0", "-p.1"}, {-3, "-3", 3, "XLR 2", false, true}},
        {"only 1 means on", {"-v.5", "-i.3", "-m.01", "-p.on"}, {5, "5", 3, "XLR 2", false, false}},
    };
    int listened = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script(row.replies);
        EXPECT_EQ(wireDuring([&] { link->status(); }).toHex(' '), kStateQueryWire.toHex(' '));
        EXPECT_EQ(Fields::of(*link->LastState), row.expected);
        EXPECT_EQ(listener.calls, ++listened);
    }
}

TEST_F(LinkTest, RefusedQueryLeavesItsFieldAsItWas)
{
    connectLink();
    // The simulator's own state, which each row's first query reads back.
    const Fields baseline{30, "30", 2, "XLR 1", false, false};
    struct Row {
        const char* name;
        std::vector<QByteArray> replies;
        Fields expected;
    };
    const std::vector<Row> rows = {
        {"volume refused", {"e.1", "-i.4", "-m.1", "-p.1"}, {30, "30", 4, "Analog 1", true, true}},
        {"input refused", {"-v.50", "e.1", "-m.1", "-p.1"}, {50, "50", 2, "XLR 1", true, true}},
        {"mute refused", {"-v.50", "-i.4", "-m.e.2", "-p.1"}, {50, "50", 4, "Analog 1", false, true}},
        {"power refused", {"-v.50", "-i.4", "-m.1", "e.9"}, {50, "50", 4, "Analog 1", true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        link->status();
        ASSERT_EQ(Fields::of(*link->LastState), baseline);
        script(row.replies);
        EXPECT_EQ(wireDuring([&] { link->status(); }).toHex(' '), kStateQueryWire.toHex(' ')) << "the query goes on";
        EXPECT_EQ(Fields::of(*link->LastState), row.expected);
    }
}

TEST_F(LinkTest, NonNumberRaisesOutOfTheStateQueryBeforeAnyoneIsTold)
{
    connectLink();
    link->status();
    ASSERT_EQ(listener.calls, 1);
    const TDateTime stamped = link->LastState->updated;
    const auto statusLines = log.find(QStringLiteral("STATUS")).size();

    struct Row {
        const char* name;
        std::vector<QByteArray> replies;
        QByteArray wire; // nothing after the query that raised
        QString message;
        int volumeAfter;
    };
    const std::vector<Row> rows = {
        {"volume not a number", {"-v.abc"}, "-v.?\r", "the reply to -v.? is not a whole number: \"abc\"", 30},
        {"volume empty", {"-v."}, "-v.?\r", "the reply to -v.? is not a whole number: \"\"", 30},
        {"volume with a blank", {"-v. 35"}, "-v.?\r", "the reply to -v.? is not a whole number: \" 35\"", 30},
        {"volume in hexadecimal", {"-v.0x1F"}, "-v.?\r", "the reply to -v.? is not a whole number: \"0x1F\"", 30},
        {"volume beyond an integer", {"-v.99999999999"}, "-v.?\r", "the reply to -v.? is not a whole number: \"99999999999\"", 30},
        // The volume read before the raise stays read.
        {"input not a number", {"-v.31", "-i.x"}, "-v.?\r-i.?\r", "the reply to -i.? is not a whole number: \"x\"", 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script(row.replies);
        const QByteArray wire = wireDuring([&] {
            try {
                link->status();
                ADD_FAILURE() << "no exception";
            } catch (const EZVConvertError& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), row.message);
            }
        });
        EXPECT_EQ(wire.toHex(' '), row.wire.toHex(' '));
        EXPECT_EQ(listener.calls, 1);
        EXPECT_EQ(link->LastState->updated.value, stamped.value);
        EXPECT_EQ(link->LastState->MasterVolume, row.volumeAfter);
        EXPECT_EQ(log.find(QStringLiteral("STATUS")).size(), statusLines);
    }
    // The link is still usable.
    link->status();
    EXPECT_EQ(listener.calls, 2);
}

TEST_F(LinkTest, LateReplyIsNotTakenForTheNextCommand)
{
    connectLink();
    ASSERT_TRUE(sim.setDelay(300));
    EXPECT_FALSE(link->SetVolume(40));
    EXPECT_EQ(link->error, "no reply to -v.40 within 100 ms");
    ASSERT_EQ(errors.senders.size(), 1u);
    EXPECT_EQ(errors.senders.front(), link.get());

    // The late "-v.40" arrives while nothing is asked; the next command must not read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    ASSERT_TRUE(sim.setDelay(0));
    QString r;
    EXPECT_TRUE(link->doCmd(QStringLiteral("-m.?"), r));
    EXPECT_EQ(r, "0");
    EXPECT_EQ(errors.senders.size(), 1u);

    link->status();
    EXPECT_EQ(link->LastState->MasterVolume, 40) << "the volume command itself was carried out";
    EXPECT_EQ(link->LastState->InputDisplay, "XLR 1");
}

TEST_F(LinkTest, SilentAmplifierFailsEachQueryAndLeavesTheRecordAsItWas)
{
    connectLink();
    ASSERT_TRUE(link->SetPower(true));
    ASSERT_TRUE(link->SetMute(true));
    link->status();
    const Fields before = Fields::of(*link->LastState);
    ASSERT_EQ(before, (Fields{30, "30", 2, "XLR 1", true, true}));

    ASSERT_TRUE(sim.setSilent(true));
    // A slow amplifier is not one that is muted off and powered off.
    EXPECT_EQ(wireDuring([&] { link->status(); }).toHex(' '), kStateQueryWire.toHex(' '));
    EXPECT_EQ(Fields::of(*link->LastState), before);
    EXPECT_EQ(link->error, "no reply to -p.? within 100 ms");
    EXPECT_EQ(errors.senders.size(), 4u);
    // The query still ends as usual: nothing was read that could not be understood.
    EXPECT_EQ(listener.calls, 2);

    ASSERT_TRUE(sim.setSilent(false));
    QString r;
    EXPECT_TRUE(link->doCmd(QStringLiteral("-v.?"), r));
    EXPECT_EQ(r, "30");
}

TEST_F(LinkTest, DroppedConnectionFailsCommandsAndIsNotMadeAgain)
{
    connectLink();
    ASSERT_TRUE(link->SetPower(true));
    ASSERT_EQ(sim.drop(), 1);

    EXPECT_FALSE(link->SetPower(false));
    EXPECT_FALSE(link->error.isEmpty());
    EXPECT_FALSE(link->SetPower(false));
    EXPECT_EQ(link->error, "not connected");
    EXPECT_EQ(errors.senders.size(), 2u);
    // The last power query of a state query goes out directly, and its failure reaches the caller.
    EXPECT_THROW(link->status(), EZVError);
    EXPECT_EQ(sim.drop(), 0) << "the link did not connect again";
    EXPECT_EQ(sim.state(), "power=1 mute=0 volume=30 input=0");
}

TEST_F(LinkTest, RefusedConnectionRaisesAndLeavesNoThreadListed)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    cfg()->port = refusing.port();
    NewThreads added;
    TM()->OnNew = TNotifyEvent(&added, &NewThreads::added);
    const auto listedBefore = TM()->getThreads();

    try {
        createZV();
        ADD_FAILURE() << "no exception";
    } catch (const EZVError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("cannot connect to 127.0.0.1:%1: Connection refused").arg(refusing.port()));
    }
    EXPECT_EQ(ZV(), nullptr);
    ASSERT_EQ(added.threads.size(), 1u) << "the link had registered before it tried to connect";
    EXPECT_EQ(TM()->getThreads(), listedBefore);
    // The manager counts its threads every 500 ms: a census now must not reach the freed link.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(TM()->getThreads(), listedBefore);

    // The main window tries again later.
    cfg()->port = sim.port();
    tZV& zv = createZV();
    EXPECT_EQ(ZV(), &zv);
    EXPECT_EQ(added.names, (QStringList{"tZV - 1", "tZV - 2"}));
    const auto listed = TM()->getThreads();
    EXPECT_NE(std::find(listed.begin(), listed.end(), static_cast<txthread*>(&zv)), listed.end());
    EXPECT_FALSE(zv.Started()) << "the link works on its caller's thread";
    EXPECT_EQ(log.find(QStringLiteral("COnnected")).size(), 1u);
    EXPECT_TRUE(zv.SetMute(true));
    TM()->OnNew.clear();
}

TEST_F(LinkTest, PortOutsideItsRangeRaisesBeforeAnyConnection)
{
    // Ports that would reach the simulator if they were cut to 16 bits.
    const std::vector<std::pair<const char*, int>> rows = {
        {"above the range", sim.port() + 65536},
        {"below the range", sim.port() - 65536},
        {"the documented case", 70000},
    };
    const auto listedBefore = TM()->getThreads();
    for (const auto& [name, port] : rows) {
        SCOPED_TRACE(name);
        cfg()->port = port;
        try {
            std::unique_ptr<tZV> z(newObject<tZV>());
            ADD_FAILURE() << "no exception";
        } catch (const EZVRangeError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("port %1 is outside 0..65535").arg(port));
        }
        EXPECT_EQ(sim.drop(), 0) << "no connection reached the simulator";
        EXPECT_EQ(TM()->getThreads(), listedBefore);
    }
}

TEST_F(LinkTest, ConnectGivesUpAfterItsTimeLimit)
{
    // A listener that never accepts, its queue filled: further connection requests get no answer.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 0), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cfg()->port = ntohs(a.sin_port);

    Watchdog watchdog(10);
    try {
        std::unique_ptr<tZV> z(newObject<tZV>());
        ADD_FAILURE() << "no exception";
    } catch (const EZVError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("cannot connect to 127.0.0.1:%1: no answer within 2000 ms").arg(ntohs(a.sin_port)));
    }
    for (int fd : fillers)
        ::close(fd);
    ::close(server);
}

TEST_F(LinkTest, IdentityAndTheUnusedParts)
{
    connectLink();
    EXPECT_EQ(link->Doinfo(), QString());
    EXPECT_EQ(link->model, "Zelvoo Z905");
    EXPECT_EQ(link->mac, "127.0.0.1");
    EXPECT_EQ(link->LastStateXML, QString());

    link->da(nullptr, QByteArray("-v.3\r"));
    const auto da = log.find(QStringLiteral("DA"));
    ASSERT_EQ(da.size(), 2u);
    EXPECT_EQ(da[1].name, "DA");
    EXPECT_EQ(da[1].value, "-v.3\r");

    // Published as the inspector and the log see them.
    tZVStatus* state = link->getLastState();
    const TValue published = link->classInfo().property(u"LastState")->get(link.get());
    EXPECT_EQ(published.toObject(), state);
}

} // namespace
