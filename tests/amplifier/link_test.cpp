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
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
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
        tZV::defaultReplyTimeoutMs = kRoomyReplyMs;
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
        tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;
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
        {"volume as text goes out unchecked", [](tZV& z) { return z.SetVolume(QStringLiteral("07")); }, "-v.07\r",
         true},
        {"volume text the amplifier refuses", [](tZV& z) { return z.SetVolume(QStringLiteral("loud")); }, "-v.loud\r",
         false},
        {"text beyond ASCII goes out as UTF-8", [](tZV& z) { return z.SetVolume(QStringLiteral("\u00e4")); },
         "-v.\xc3\xa4\r", false},
        {"power on", [](tZV& z) { return z.SetPower(true); }, "-p.1\r", true},
        {"power off", [](tZV& z) { return z.SetPower(false); }, "-p.0\r", true},
        {"mute on", [](tZV& z) { return z.SetMute(true); }, "-m.1\r", true},
        {"mute off", [](tZV& z) { return z.SetMute(false); }, "-m.0\r", true},
        {"an input by name in lower case sends its table index",
         [](tZV& z) { return z.SetInput(QStringLiteral("analog 1")); }, "-i.2\r", true},
        {"the first input", [](tZV& z) { return z.SetInput(QStringLiteral("XLR 1")); }, "-i.0\r", true},
        {"the last input in upper case", [](tZV& z) { return z.SetInput(QStringLiteral("NETWORK")); }, "-i.10\r", true},
        {"an unknown input sends nothing", [](tZV& z) { return z.SetInput(QStringLiteral("Phono")); }, "", false},
        {"an empty input name sends nothing", [](tZV& z) { return z.SetInput(QString()); }, "", false},
        {"a command the amplifier does not know",
         [](tZV& z) {
             QString r;
             return z.doCmd(QStringLiteral("-x.1"), r);
         },
         "-x.1\r", false},
        {"volume steps send nothing", [](tZV& z) { return z.VolUp() || z.VolDown() || !z.GetVolume().isEmpty(); }, "",
         false},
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

// A reply is the command's prefix (in any case) or none, an optional sign and digits: anything
// else is a failed command, however much of a number it starts with; a line with another
// command's prefix is no reply.
TEST_F(LinkTest, DoCmdTakesOnlyAPlainNumberAfterTheCommandsPrefix)
{
    connectLink();
    struct Row {
        const char* name;
        QByteArray reply;
        QString expected;
        bool result;
        QString error; // empty: onerror is not called
    };
    const QString noReply = QStringLiteral("no reply to -v.? within 100 ms");
    const std::vector<Row> rows = {
        {"the command's own prefix", "-v.35", "35", true, {}},
        {"the prefix in upper case", "-V.35", "35", true, {}},
        {"a minus sign", "-v.-3", "-3", true, {}},
        {"a plus sign", "-v.+3", "+3", true, {}},
        {"nine digits", "-v.123456789", "123456789", true, {}},
        {"a refusal", "e.1", "e.1", false, {}},
        {"a NUL, 0xFF and 0xFE inside the number",
         QByteArray("-v.3\0\xff\xfe"
                    "5",
                    8),
         "", false, "the reply to -v.? is malformed: \"-v.3\\x00\\xff\\xfe5\""},
        {"letters", "-v.abc", "", false, "the reply to -v.? is malformed: \"-v.abc\""},
        {"no digits", "-v.", "", false, "the reply to -v.? is malformed: \"-v.\""},
        {"a blank before the number", "-v. 35", "", false, "the reply to -v.? is malformed: \"-v. 35\""},
        {"a blank after the number", "-v.35 ", "", false, "the reply to -v.? is malformed: \"-v.35 \""},
        {"hexadecimal", "-v.0x1F", "", false, "the reply to -v.? is malformed: \"-v.0x1F\""},
        {"ten digits", "-v.9999999999", "", false, "the reply to -v.? is malformed: \"-v.9999999999\""},
        {"a refusal after the prefix", "-v.e.1", "", false, "the reply to -v.? is malformed: \"-v.e.1\""},
        {"bytes beyond ASCII", "-v.\xc3\xa4", "", false, "the reply to -v.? is malformed: \"-v.\\xc3\\xa4\""},
        {"the reply of another command is no reply", "-P.1", "", false, noReply},
        {"a number without any prefix", "38", "38", true, {}},
        {"a negative number without any prefix", "-3", "-3", true, {}},
        {"letters without any prefix", "abc", "", false, "the reply to -v.? is malformed: \"abc\""},
        {"an empty line is no reply", "", "", false, noReply},
    };
    size_t failures = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(sim.queueRawReply(row.reply)) << sim.errorString().toStdString();
        // A row whose line is no reply waits out the limit whatever the machine does: the
        // amplifier's own limit keeps it short.
        link->replyTimeoutMs = row.error == noReply ? tZV::kReplyTimeoutMs : kRoomyReplyMs;
        QString r = QStringLiteral("left over");
        EXPECT_EQ(link->doCmd(QStringLiteral("-v.?"), r), row.result);
        EXPECT_EQ(r, row.expected);
        if (!row.error.isEmpty()) {
            EXPECT_EQ(link->error, row.error);
            EXPECT_EQ(errors.senders.size(), ++failures);
        }
        EXPECT_EQ(errors.senders.size(), failures);
    }
    // The link is fine afterwards.
    link->replyTimeoutMs = kRoomyReplyMs;
    QString r;
    EXPECT_TRUE(link->doCmd(QStringLiteral("-v.?"), r));
    EXPECT_EQ(r, "30");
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
    const Fields expected {42, QStringLiteral("42"), 5, QStringLiteral("Analog 2"), true, true};
    EXPECT_EQ(Fields::of(*link->LastState), expected);
    EXPECT_GE(link->LastState->updated.value, earliest.value);
    EXPECT_LE(link->LastState->updated.value, latest.value);

    // The listener is told once, on this thread, with the filled record, before the last power
    // query goes out.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.record, link->LastState.get());
    EXPECT_EQ(listener.seen, expected);
    EXPECT_EQ(link->LastState->answered, unsigned(tZVStatus::AllFields));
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
        {"the amplifier counts inputs from two",
         {"-v.0", "-i.4", "-m.0", "-p.0"},
         {0, "0", 4, "Analog 1", false, false}},
        {"the last input", {"-v.98", "-i.12", "-m.1", "-p.0"}, {98, "98", 12, "Network", true, false}},
        {"an input number below the table shows as the number",
         {"-v.1", "-i.0", "-m.0", "-p.1"},
         {1, "1", 0, "0", false, true}},
        {"an input number above the table shows as the number",
         {"-v.1", "-i.13", "-m.0", "-p.1"},
         {1, "1", 13, "13", false, true}},
        {"a negative volume", {"-v.-3", "-i.3", "-m.0", "-p.1"}, {-3, "-3", 3, "XLR 2", false, true}},
        {"a volume without its prefix", {"38", "-i.3", "-m.0", "-p.1"}, {38, "38", 3, "XLR 2", false, true}},
        {"only 1 means on", {"-v.5", "-i.3", "-m.01", "-p.2"}, {5, "5", 3, "XLR 2", false, false}},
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

// Each reply is read whole whatever ends it: the LF of a CR LF end, with its CR or bytes later,
// is no part of the next reply, a stray LF before or after a reply costs no reply, and a reply
// that lacks its CR costs only its own query.
TEST_F(LinkTest, StateQueryReadsEachReplyWhateverItsLineEnd)
{
    connectLink();
    struct Row {
        const char* name;
        QString lineEnd;
        int trickleMs;
        std::vector<QByteArray> replies; // raw, to -v.?, -i.?, -m.?, -p.?, -p.?
        Fields expected;
        unsigned answered;
        QString lineStart = QStringLiteral("none");
    };
    const unsigned all = tZVStatus::AllFields;
    const std::vector<Row> rows = {
        {"CR LF", "crlf", 0, {"-v.35", "-i.4", "-m.1", "-p.1", "-p.1"}, {35, "35", 4, "Analog 1", true, true}, all},
        {"CR LF a byte at a time, the LF apart from its CR",
         "crlf",
         2,
         {"-v.36", "-i.5", "-m.0", "-p.0", "-p.0"},
         {36, "36", 5, "Analog 2", false, false},
         all},
        {"the volume's reply without its CR",
         "none",
         0,
         {"-v.37", "-i.6\r", "-m.1\r", "-p.1\r", "-p.1\r"},
         {36, "36", 6, "BNC", true, true},
         tZVStatus::InputField | tZVStatus::MuteField | tZVStatus::PowerField},
        {"every other reply without its CR",
         "none",
         0,
         {"-v.38", "-i.7\r", "-m.0", "-p.0\r", "-p.0\r"},
         {36, "36", 7, "Coaxial", true, false},
         tZVStatus::InputField | tZVStatus::PowerField},
        {"CR LF LF", "crlflf", 0, {"-v.31", "-i.2", "-m.1", "-p.1", "-p.1"}, {31, "31", 2, "XLR 1", true, true}, all},
        {"CR LF LF a byte at a time",
         "crlflf",
         2,
         {"-v.32", "-i.3", "-m.0", "-p.0", "-p.0"},
         {32, "32", 3, "XLR 2", false, false},
         all},
        {"an LF before each reply",
         "cr",
         0,
         {"-v.33", "-i.4", "-m.1", "-p.1", "-p.1"},
         {33, "33", 4, "Analog 1", true, true},
         all,
         "lf"},
        {"an LF before and two after each reply, a byte at a time",
         "crlflf",
         2,
         {"-v.34", "-i.5", "-m.0", "-p.0", "-p.0"},
         {34, "34", 5, "Analog 2", false, false},
         all,
         "lf"},
    };
    int listened = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(sim.setLineEnd(row.lineEnd) && sim.setLineStart(row.lineStart) && sim.setTrickleMs(row.trickleMs))
            << sim.errorString().toStdString();
        for (const QByteArray& r : row.replies)
            ASSERT_TRUE(sim.queueRawReply(r)) << sim.errorString().toStdString();
        EXPECT_EQ(wireDuring([&] { EXPECT_NO_THROW(link->status()); }).toHex(' '), kStateQueryWire.toHex(' '));
        EXPECT_EQ(Fields::of(*link->LastState), row.expected);
        EXPECT_EQ(link->LastState->answered, row.answered);
        EXPECT_EQ(listener.calls, ++listened);
        const auto vol = log.find(QStringLiteral("vol"));
        ASSERT_FALSE(vol.empty());
        EXPECT_EQ(vol.back().value, QString::fromLatin1(row.replies.back()).remove(u'\r'))
            << "the last power query's reply is read too";
    }
}

TEST_F(LinkTest, RefusedQueryLeavesItsFieldAsItWas)
{
    connectLink();
    // The simulator's own state, which each row's first query reads back.
    const Fields baseline {30, "30", 2, "XLR 1", false, false};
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

// A malformed reply fails its own query only: the others are read and the listener hears of
// the fields that were answered.
TEST_F(LinkTest, MalformedReplyFailsItsQueryAndTheOthersStillCount)
{
    connectLink();
    link->status();
    ASSERT_EQ(listener.calls, 1);
    const Fields baseline {30, "30", 2, "XLR 1", false, false};
    ASSERT_EQ(Fields::of(*link->LastState), baseline);

    struct Row {
        const char* name;
        std::vector<QByteArray> replies; // raw, to -v.?, -i.?, -m.?, -p.?
        Fields expected;
        unsigned answered;
    };
    const QByteArray nulInVolume("-v.3\0\xff\xfe"
                                 "5",
                                 8);
    const std::vector<Row> rows = {
        {"a NUL inside the volume",
         {nulInVolume, "-i.4", "-m.1", "-p.1"},
         {30, "30", 4, "Analog 1", true, true},
         tZVStatus::InputField | tZVStatus::MuteField | tZVStatus::PowerField},
        {"letters for the input",
         {"-v.31", "-i.x", "-m.0", "-p.0"},
         {31, "31", 4, "Analog 1", false, false},
         tZVStatus::VolumeField | tZVStatus::MuteField | tZVStatus::PowerField},
        {"0xFF for power",
         {"-v.32", "-i.5", "-m.1", "-p.\xff"},
         {32, "32", 5, "Analog 2", true, false},
         tZVStatus::VolumeField | tZVStatus::InputField | tZVStatus::MuteField},
    };
    int calls = listener.calls;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QByteArray& r : row.replies)
            ASSERT_TRUE(sim.queueRawReply(r)) << sim.errorString().toStdString();
        EXPECT_EQ(wireDuring([&] { link->status(); }).toHex(' '), kStateQueryWire.toHex(' '));
        EXPECT_EQ(Fields::of(*link->LastState), row.expected);
        EXPECT_EQ(link->LastState->answered, row.answered);
        EXPECT_EQ(listener.calls, ++calls);
    }
}

// With no query answered there is no state: nothing is stamped, logged or told, and the caller
// hears of it.
TEST_F(LinkTest, StateQueryWithNoAnswerIsNoState)
{
    connectLink();
    link->status();
    ASSERT_EQ(listener.calls, 1);
    const Fields before = Fields::of(*link->LastState);
    const TDateTime stamped = link->LastState->updated;
    const auto statusLines = log.find(QStringLiteral("STATUS")).size();

    for (const QByteArray r : {"-v.abc", "-i.", "-m.1x", "-p.on"})
        ASSERT_TRUE(sim.queueReply(r)) << sim.errorString().toStdString();
    const QByteArray wire = wireDuring([&] { EXPECT_THROW(link->status(), EZVNotAnswering); });
    EXPECT_EQ(wire.toHex(' '), kStateQueryWire.left(20).toHex(' ')) << "no last power query after no state";
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(Fields::of(*link->LastState), before);
    EXPECT_EQ(link->LastState->updated.value, stamped.value);
    EXPECT_EQ(log.find(QStringLiteral("STATUS")).size(), statusLines + 1) << "one error record";
    EXPECT_EQ(errors.senders.size(), 4u);

    link->status();
    EXPECT_EQ(listener.calls, 2) << "the link is still usable";
}

TEST_F(LinkTest, LateReplyIsNotTakenForTheNextCommand)
{
    connectLink();
    link->replyTimeoutMs = tZV::kReplyTimeoutMs;
    ASSERT_TRUE(sim.setDelay(300));
    EXPECT_FALSE(link->SetVolume(40));
    EXPECT_EQ(link->error, "no reply to -v.40 within 100 ms");
    ASSERT_EQ(errors.senders.size(), 1u);
    EXPECT_EQ(errors.senders.front(), link.get());

    // The late "-v.40" arrives while nothing is asked; the next command must not read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    ASSERT_TRUE(sim.setDelay(0));
    link->replyTimeoutMs = kRoomyReplyMs;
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
    ASSERT_EQ(before, (Fields {30, "30", 2, "XLR 1", true, true}));

    ASSERT_TRUE(sim.setSilent(true));
    link->replyTimeoutMs = tZV::kReplyTimeoutMs;
    // A silent amplifier is not one that is muted off and powered off.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(wireDuring([&] { EXPECT_THROW(link->status(), EZVNotAnswering); }).toHex(' '),
              kStateQueryWire.left(20).toHex(' '));
    EXPECT_LT(clock.elapsed(), 2000) << "four queries of 100 ms each";
    EXPECT_EQ(Fields::of(*link->LastState), before);
    EXPECT_EQ(link->error, "no reply to -p.? within 100 ms");
    EXPECT_EQ(errors.senders.size(), 4u);
    EXPECT_EQ(listener.calls, 1);

    ASSERT_TRUE(sim.setSilent(false));
    link->replyTimeoutMs = kRoomyReplyMs;
    QString r;
    EXPECT_TRUE(link->doCmd(QStringLiteral("-v.?"), r));
    EXPECT_EQ(r, "30");
}

// Misbehaving amplifiers, each started afresh (on at 57, input index 6, muted): every field
// read is the true one, a field that could not be read keeps what it held, and no query
// waits past its limit.
// An amplifier that answers once and then never stops talking: each command still ends within
// its limit however many bytes keep arriving, takes its own reply or none (never the tail of an
// unasked line cut where the drop before the command stopped), and the link logs what it read
// and dropped in a few records per command, not one per read.
TEST_F(LinkTest, AFloodOfUnaskedLinesEndsEachCommandAtItsLimit)
{
    // No piece of this line ("7777", ".7777", "x.7777", ...) is a true reply below.
    ASSERT_EQ(sim.control(QStringLiteral("flood -x.7777")), QStringLiteral("OK flood -x.7777"));
    connectLink();
    ASSERT_TRUE(link->SetMute(true)) << "the first reply comes before the flood";
    link->replyTimeoutMs = tZV::kReplyTimeoutMs;
    log.clear();

    const std::vector<std::pair<QString, QString>> commands {{"-v.?", "30"}, {"-i.?", "2"}, {"-m.?", "1"},
                                                             {"-p.?", "0"},  {"-p.1", "1"}, {"-v.40", "40"}};
    QElapsedTimer clock;
    for (const auto& [command, reply] : commands) {
        SCOPED_TRACE(command.toStdString());
        clock.start();
        QString r;
        link->error.clear();
        // Whether the reply makes it through the flood in time may go either way.
        if (link->doCmd(command, r))
            EXPECT_EQ(r.toStdString(), reply.toStdString());
        else
            EXPECT_EQ(link->error.toStdString(),
                      QStringLiteral("no reply to %1 within 100 ms").arg(command).toStdString());
        // Dropping what waits and the reply's wait: 100 ms each, and room for a busy machine.
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_TRUE(link->telnet->connected()) << "the flood is no reason to close";
    }
    std::map<QString, int> records;
    for (const LogLine& line : log.lines())
        if (line.className == QLatin1String("tZV"))
            ++records[line.name.section(u' ', 0, 0)];
    EXPECT_EQ(records[QStringLiteral("Work")], int(commands.size())) << "one record of the traffic per command";
    EXPECT_LE(records[QStringLiteral("dropped")], 2 * int(commands.size()));
    EXPECT_GE(records[QStringLiteral("dropped")], 1) << "the unasked lines are counted";
    int total = 0;
    for (const auto& [name, n] : records)
        total += n;
    EXPECT_LT(total, 6 * int(commands.size()));
    const auto work = log.lines();
    const bool readMuch = std::any_of(work.cbegin(), work.cend(), [](const LogLine& l) {
        return l.name == QLatin1String("Work") && l.value.section(u' ', 4, 4).toLongLong() > 10000;
    });
    EXPECT_TRUE(readMuch) << "the flood was read, not left unread";
}

struct MisbehaviourCase {
    const char* name;
    QStringList simArgs;
    std::vector<QByteArray> injections; // sent unasked before the replies to the first commands
    std::vector<QByteArray> replies; // scripted replies to the first commands
    int waitBeforeMs; // after connecting, before the first query
    unsigned answered; // NoField: the query raises; kEither: may go either way
    int replyLimitMs = kRoomyReplyMs; // the amplifier's own where the case is about the limit
};

// Replies just inside the limit: some may make it, some not.
constexpr unsigned kEither = 0x100;

class LinkMisbehaviourTest : public LinkTest, public ::testing::WithParamInterface<MisbehaviourCase> {
protected:
    void SetUp() override
    {
        ThreadFixture::SetUp();
        tZV::defaultReplyTimeoutMs = kRoomyReplyMs;
        const MisbehaviourCase& c = GetParam();
        ASSERT_TRUE(
            sim.start(QStringList {"--power", "1", "--volume", "57", "--input", "6", "--mute", "1"} + c.simArgs))
            << sim.errorString().toStdString();
        tZVCFG& settings = createCfg();
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = sim.port();
    }
};

TEST_P(LinkMisbehaviourTest, FieldsAreTrueOrUnchangedAndEachWaitIsBounded)
{
    const MisbehaviourCase& c = GetParam();
    for (const QByteArray& line : c.injections)
        ASSERT_TRUE(sim.inject(line)) << sim.errorString().toStdString();
    for (const QByteArray& r : c.replies)
        ASSERT_TRUE(sim.queueReply(r)) << sim.errorString().toStdString();
    connectLink();
    link->replyTimeoutMs = c.replyLimitMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.waitBeforeMs));

    const Fields truth {57, "57", 8, "Optical 1", true, true};
    QElapsedTimer clock;
    clock.start();
    bool raised = false;
    try {
        link->status();
    } catch (const EZVNotAnswering&) {
        raised = true;
    }
    // Four queries and the last power query, each within its limit with as much again for
    // dropping what came unasked: far below this on any machine.
    EXPECT_LT(clock.elapsed(), 10 * c.replyLimitMs + 2000);

    const Fields got = Fields::of(*link->LastState);
    if (c.answered == kEither) {
        EXPECT_EQ(listener.calls, raised ? 0 : 1);
    } else if (c.answered == tZVStatus::NoField) {
        EXPECT_TRUE(raised);
        EXPECT_EQ(got, Fields {});
        EXPECT_EQ(listener.calls, 0) << "no zeros are announced";
    } else {
        EXPECT_FALSE(raised);
        EXPECT_EQ(link->LastState->answered, c.answered);
        EXPECT_EQ(listener.calls, 1);
    }
    // Each field is either the truth or untouched.
    const unsigned answered = raised ? 0u : link->LastState->answered;
    EXPECT_EQ(got.MasterVolume, answered & tZVStatus::VolumeField ? truth.MasterVolume : 0);
    EXPECT_EQ(got.InputDisplay, answered & tZVStatus::InputField ? truth.InputDisplay : QString());
    EXPECT_EQ(got.Mute, (answered & tZVStatus::MuteField) != 0);
    EXPECT_EQ(got.power, (answered & tZVStatus::PowerField) != 0);

    // Whatever was late or unasked is in the past for the next query: it reads the truth.
    ASSERT_TRUE(sim.control("delay 0") == "OK delay 0" && sim.setTrickleMs(0) && sim.setSilent(false));
    link->replyTimeoutMs = kRoomyReplyMs;
    link->status();
    EXPECT_EQ(Fields::of(*link->LastState), truth);
}

const unsigned kAll = tZVStatus::AllFields;
INSTANTIATE_TEST_SUITE_P(
    Link, LinkMisbehaviourTest,
    ::testing::Values(
        // Every reply comes 50 ms after its limit, during the next query's wait.
        MisbehaviourCase {"RepliesLate", {"--delay-ms", "150"}, {}, {}, 0, tZVStatus::NoField, tZV::kReplyTimeoutMs},
        MisbehaviourCase {"RepliesJustInTime", {"--delay-ms", "99"}, {}, {}, 0, kEither, tZV::kReplyTimeoutMs},
        MisbehaviourCase {"Silent", {"--silent"}, {}, {}, 0, tZVStatus::NoField, tZV::kReplyTimeoutMs},
        // One byte every 90 ms: no line is whole within its limit.
        MisbehaviourCase {
            "TrickledSlowly", {"--trickle-ms", "90"}, {}, {}, 0, tZVStatus::NoField, tZV::kReplyTimeoutMs},
        MisbehaviourCase {"TrickledQuickly", {"--trickle-ms", "2"}, {}, {}, 0, kAll},
        // Lines that would read as power off or volume 1, sent as the connection opens.
        MisbehaviourCase {"BurstOfOtherLinesAtConnect", {"--burst", "1500", "--burst-line", "-p.0"}, {}, {}, 0, kAll},
        MisbehaviourCase {"BurstOfOwnPrefixAtConnect", {"--burst", "1500", "--burst-line", "-v.1"}, {}, {}, 300, kAll},
        // Unasked lines crossing the first two queries.
        MisbehaviourCase {"UnaskedLinesDuringTheQuery", {}, {"-p.0", "-v.1"}, {}, 0, kAll},
        // The volume query answered with the power's reply: the volume is not read.
        MisbehaviourCase {"ReplyForAnotherCommand", {}, {}, {"-P.0"}, 0, kAll & ~tZVStatus::VolumeField},
        // Closed after every second command: made again each time, nothing lost.
        MisbehaviourCase {"DropsAfterTwoCommands", {"--drop-after", "2"}, {}, {}, 0, kAll},
        // Every line ends in CR LF: the LF left behind a reply is no start of a cut line.
        MisbehaviourCase {"EndsLinesWithCrLf", {"--line-end", "crlf"}, {}, {}, 0, kAll},
        MisbehaviourCase {
            "EndsLinesWithCrLfTrickledQuickly", {"--line-end", "crlf", "--trickle-ms", "2"}, {}, {}, 0, kAll},
        MisbehaviourCase {"UnaskedLinesEndingWithCrLf", {"--line-end", "crlf"}, {"-p.0", "-v.1"}, {}, 0, kAll},
        MisbehaviourCase {"BurstOfOwnPrefixEndingWithCrLf",
                          {"--burst", "1500", "--burst-line", "-v.1", "--line-end", "crlf"},
                          {},
                          {},
                          300,
                          kAll},
        // A stray LF after or before every line: none begins a line, so no reply is lost.
        MisbehaviourCase {"StrayLfAfterEachLine", {"--line-end", "crlflf"}, {}, {}, 0, kAll},
        MisbehaviourCase {
            "StrayLfAfterEachLineTrickledQuickly", {"--line-end", "crlflf", "--trickle-ms", "2"}, {}, {}, 0, kAll},
        MisbehaviourCase {"StrayLfBeforeEachLine", {"--line-start", "lf"}, {}, {}, 0, kAll},
        MisbehaviourCase {"StrayLfsAroundUnaskedLines",
                          {"--line-start", "lf", "--line-end", "crlflf"},
                          {"-p.0", "-v.1"},
                          {},
                          0,
                          kAll}),
    [](const ::testing::TestParamInfo<MisbehaviourCase>& info) { return std::string(info.param.name); });

// The amplifier closes the connection while the link is idle: the next command makes it again
// and is sent; only when that fails too is the command a failure.
TEST_F(LinkTest, ClosedConnectionIsMadeAgainOnceForTheNextCommand)
{
    connectLink();
    ASSERT_TRUE(link->SetPower(true));
    ASSERT_EQ(sim.drop(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    EXPECT_EQ(wireDuring([&] { EXPECT_TRUE(link->SetVolume(42)); }), "-v.42\r");
    EXPECT_EQ(sim.state(), "power=1 mute=0 volume=42 input=0");
    EXPECT_TRUE(errors.senders.empty()) << link->error.toStdString();
    EXPECT_EQ(log.find(QStringLiteral("reconnect")).size(), 1u);

    // Now nobody answers at that address: one attempt per command, then the failure.
    RefusingPort refusing;
    link->telnet->setPort(refusing.port());
    ASSERT_EQ(sim.drop(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(link->SetPower(false));
    EXPECT_TRUE(link->error.startsWith("cannot connect to 127.0.0.1:")) << link->error.toStdString();
    EXPECT_FALSE(link->telnet->connected());
    EXPECT_EQ(errors.senders.size(), 1u);
    EXPECT_FALSE(link->SetPower(false)) << "the next command tries once more";
    EXPECT_EQ(errors.senders.size(), 2u);
    // A state query tries once too, not once for each of its queries.
    EXPECT_EQ(wireDuring([&] { EXPECT_THROW(link->status(), EZVNotAnswering); }), "");
    EXPECT_EQ(errors.senders.size(), 3u);

    link->telnet->setPort(sim.port());
    EXPECT_TRUE(link->SetPower(false));
    EXPECT_EQ(sim.state(), "power=0 mute=0 volume=42 input=0");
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
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("cannot connect to 127.0.0.1:%1: Connection refused").arg(refusing.port()));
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
    EXPECT_EQ(added.names, (QStringList {"tZV - 1", "tZV - 2"}));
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
    sockaddr_in a {};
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

// A host given by name is looked up within the connect limit (the loopback name here).
TEST_F(LinkTest, HostNameIsLookedUp)
{
    // "localhost" may name ::1 first, where the simulator does not listen; the next address is
    // tried within the same limit.
    cfg()->host = QStringLiteral("localhost");
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<tZV> z(newObject<tZV>());
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_TRUE(z->SetMute(true));
    EXPECT_EQ(sim.state(), "power=0 mute=1 volume=30 input=0");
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

// A resolver that never answers: the amplifier's host name is given up on within the connect
// limit, so a window connecting on the UI thread is not held for the resolver's own time-outs
// (here 30 s, three times). The test runs itself again in a user, mount and network namespace
// of its own, where /etc/resolv.conf names a resolver on loopback that takes every question
// and answers none: nothing leaves the namespace.
constexpr const char* kSilentResolverChild = "ZELVO_SILENT_RESOLVER_CHILD";

void silentResolverChild()
{
    // The namespace's loopback starts down.
    const int ctl = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo {};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(::ioctl(ctl, SIOCGIFFLAGS, &lo), 0);
    lo.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(ctl, SIOCSIFFLAGS, &lo), 0);
    ::close(ctl);

    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("resolv.conf"));
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:3\n");
    }
    ASSERT_EQ(::mount(conf.toLocal8Bit().constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    const int resolver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(resolver, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);

    TestHome home;
    tZVCFG& settings = createCfg();
    settings.host = QStringLiteral("amp.silent.test");
    settings.port = 50001;
    try {
        std::unique_ptr<tZV> z(newObject<tZV>());
        ADD_FAILURE() << "connected through a resolver that never answers";
    } catch (const EZVError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("cannot connect to amp.silent.test:50001: the name was not found within 2000 ms"));
    }
    destroyCfg();
    ::close(resolver);
}

TEST(LinkResolver, ASilentResolverIsGivenUpOnWithinTheConnectLimit)
{
    if (qEnvironmentVariableIsSet(kSilentResolverChild)) {
        silentResolverChild();
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kSilentResolverChild), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-rmn"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=LinkResolver.ASilentResolverIsGivenUpOnWithinTheConnectLimit")});
    if (!child.waitForStarted(5000))
        GTEST_SKIP() << "unshare cannot be run";
    // Bounded: the resolver's own time-outs would take minutes.
    const bool finished = child.waitForFinished(30000);
    if (!finished)
        child.kill();
    child.waitForFinished(5000);
    const QByteArray out = child.readAll();
    ASSERT_TRUE(finished) << "the look-up was not given up on\n" << out.toStdString();
    if (out.contains("unshare: "))
        GTEST_SKIP() << "no user namespaces here: " << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

} // namespace
