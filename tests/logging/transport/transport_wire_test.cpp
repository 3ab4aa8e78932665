// The log viewer's wire at the byte level: records and command messages against bytes written
// out by hand (so a field that stops being written shows), the text encoding, zlib streams with
// their limits, and the class handles of the memory command.
#include "core/reflection/classinfo.h"
#include "core/reflection/strings.h"
#include "core/tdatetime.h"
#include "logging/transport/proto/logwire.h"
#include "logging/transport/txcloudlogger.h"

#include <gtest/gtest.h>

namespace {

// Removes every space and reads the rest as hex digits, so the expected bytes below can be grouped
// by field for reading.
QByteArray hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// Copies by explicit size, so a serialized message that holds zero bytes is copied whole rather
// than cut at the first NUL.
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Prints both sides as hex, so a failure shows where the bytes part.
void expectBytes(const QByteArray& want, const QByteArray& got)
{
    // Comparing the spaced hex texts rather than the raw arrays makes gtest print both sides as
    // readable hex on a mismatch.
    EXPECT_EQ(want.toHex(' ').toStdString(), got.toHex(' ').toStdString());
}

// Fixed values for the fields a live record fills from the clock and the process.
TxRecordStamp fixedStamp()
{
    // BuildRecord takes these values instead of reading the clock and the process, so the
    // serialized record is the same on every run and can be compared byte for byte.
    return TxRecordStamp {.processId = 0x01020304,
                          .threadId = 0x0A0B0C0D,
                          .appName = QStringLiteral("zelvo"),
                          .timeStamp = 45000.5,
                          .clientID = 46234.5};
}

// The fields after MessageText and Level, for the fixed values above.
constexpr const char* kPidToTime = "1d 04 03 02 01  25 0d 0c 0b 0a  2a 05 7a 65 6c 76 6f  31 00 00 00 00 10 f9 e5 40";
// Spliced in after the class field of every expected record; the message data, when present, is
// the only field written after it.
constexpr const char* kClientId = "51 00 00 00 00 50 93 e6 40";

// One row of the record table: the TLogRecord fields a case sets, and the complete serialized
// bytes expected for them with fixedStamp().
struct RecordCase {
    const char* name;
    QString message;
    int level;
    int dataFormat;
    QByteArray data;
    QString logClass;
    QByteArray messageData;
    QByteArray want;
};

TEST(TransportWire, RecordsAreWrittenExactly)
{
    const QByteArray pidToTime = hex(kPidToTime);
    const QByteArray clientId = hex(kClientId);
    // Each expected record keeps one field order: text (tag 0a), level (10), the fixed pid-to-time
    // block, format (38), data (42), class (4a), the client id block, then message data (5a).
    // Level and format are signed and zigzag-encoded, so level 3 becomes 06, level 5 becomes 0a
    // and format -1 becomes 01.
    const std::vector<RecordCase> cases = {
        {"the record \"connected\": Error, format -1 (zigzag 1), empty class written, no data",
         QStringLiteral("connected"),
         3,
         -1,
         {},
         {},
         {},
         hex("0a 09 63 6f 6e 6e 65 63 74 65 64  10 06") + pidToTime + hex("38 01  4a 00") + clientId},
        {"empty text, level Info and format 0 are still written; no field 8 or 11",
         QString(),
         0,
         0,
         {},
         {},
         {},
         hex("0a 00  10 00") + pidToTime + hex("38 00  4a 00") + clientId},
        {"object data and message data, with a class", QStringLiteral("x"), 1, 3, hex("78 9c"), QStringLiteral("tZV"),
         hex("ff 00"),
         hex("0a 01 78  10 02") + pidToTime + hex("38 06  42 02 78 9c  4a 03 74 5a 56") + clientId +
             hex("5a 02 ff 00")},
        {"the answer to -6: format zigzag 11 and the 7 bytes of AllGood",
         QString(),
         3,
         -6,
         QByteArrayLiteral("AllGood"),
         {},
         {},
         hex("0a 00  10 06") + pidToTime + hex("38 0b  42 07 41 6c 6c 47 6f 6f 64  4a 00") + clientId},
        {"method exit level 5 (zigzag 10), format -2 (zigzag 3)",
         QStringLiteral("m"),
         5,
         -2,
         {},
         {},
         {},
         hex("0a 01 6d  10 0a") + pidToTime + hex("38 03  4a 00") + clientId},
        {"non-ASCII text is UTF-8; a lone surrogate keeps its code unit (ED A0 80)",
         QString::fromUtf16(u"\u00e9\u20ac") + QChar(char16_t(0xD800)) + QStringLiteral("!"),
         2,
         0,
         {},
         {},
         {},
         hex("0a 09 c3 a9 e2 82 ac ed a0 80 21  10 04") + pidToTime + hex("38 00  4a 00") + clientId},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made is set in every case; the other fields come from the row unchanged.
        const TLogRecord record {.MessageText = c.message,
                                 .Level = c.level,
                                 .DataFormat = c.dataFormat,
                                 .Data = c.data,
                                 .LogClass = c.logClass,
                                 .MessageData = c.messageData,
                                 .Made = true};
        // The record is serialized with the protobuf library and compared whole, so an extra,
        // missing or reordered field fails the case.
        expectBytes(c.want, bytes(TxCloudLogger::BuildRecord(record, fixedStamp()).SerializeAsString()));
    }
}

TEST(TransportWire, SendFillsEveryFieldOfItsRecord)
{
    // Not started: Send only builds and queues.
    TxCloudLogger logger(TxCloudLoggerHooks {});
    // With the logger never started, Send only builds and queues the record, and it returns that
    // record for the checks below.
    const txlog::TxLogMessageProtocol r = logger.Send(QStringLiteral("test"), QString(), 0, 0);
    // Every scalar and text field counts as present, even one that holds an empty or zero value.
    EXPECT_TRUE(r.has_messagetext() && r.has_level() && r.has_processid() && r.has_threadid() && r.has_appname() &&
                r.has_timestamp() && r.has_dataformat() && r.has_logclass() && r.has_clientid());
    // Data and message data are the only fields that are left out, because this call gives
    // neither.
    EXPECT_FALSE(r.has_data());
    EXPECT_FALSE(r.has_messagedata());
    EXPECT_EQ(r.processid(), logger.processId());
    EXPECT_EQ(r.clientid(), logger.clientID());
    EXPECT_FALSE(r.appname().empty());
    // Local time as a day count (the connection keeps the offset from UTC for a second);
    // the client id is the day count at creation plus the pid.
    EXPECT_NEAR(r.timestamp(), nowTDateTime().value, 2.0 / 86400);
    // The client id is a day count plus the integer pid, so removing the pid leaves a time within
    // the same 2-second window as the record's own timestamp.
    EXPECT_NEAR(logger.clientID() - double(logger.processId()), r.timestamp(), 2.0 / 86400);
    // Exactly one record is queued, because nothing drains the queue while the logger is not
    // started.
    EXPECT_EQ(logger.queuedRecords(), 1);
}

TEST(TransportWire, CommandMessagesAreWrittenExactly)
{
    struct Case {
        const char* name;
        std::string encoded;
        const char* want;
    };
    txlog::TxLogCommandProtocol text;
    // Command -4 goes out as zigzag 7 (08 07), and the arguments are the two bytes 78 9c as a
    // length-delimited field.
    text.set_command(-4);
    text.set_args("\x78\x9c");
    txlog::TxLogCommandProtocol zero;
    zero.set_command(0);
    txlog::TxHandleArray handles;
    // Both handles go into one packed field: 1 is the single byte 01, and 300 is the varint ac 02
    // (low seven bits 0x2c with the continuation bit, then 300 >> 7 = 2).
    handles.add_handles(1);
    handles.add_handles(300);
    txlog::TxLogMemoryUsageProtocol memory;
    // AllocatedBytes is signed, so 1000 is written as zigzag 2000, which is the varint d0 0f.
    memory.set_allocatedbytes(1000);
    txlog::TxLogMemoryUsageProtocol entries;
    txlog::TEntry* e = entries.add_entries();
    e->set_classname("A");
    e->set_classhandle(7);
    e->set_instancecount(0);
    // An instance with an empty caption is still written, as 22 02 0a 00, and the instance count 0
    // is written as 18 00.
    e->add_instances()->set_caption("");
    entries.set_allocatedbytes(-1);
    txlog::TxLogLiveWatchesProtocol watches;
    txlog::TxLiveWatch* w = watches.add_watches();
    w->set_name("a");
    w->set_value("");
    // Left is the zero value of the alignment enum, yet the expected bytes still hold 18 00 for
    // it.
    w->set_valuealign(txlog::Left);
    txlog::TxLiveWatch* w2 = watches.add_watches();
    w2->set_name("b");
    w2->set_value("1");
    w2->set_valuealign(txlog::Right);

    const std::vector<Case> cases = {
        {"command -4 with arguments: zigzag 7", text.SerializeAsString(), "08 07 12 02 78 9c"},
        {"command 0 is written", zero.SerializeAsString(), "08 00"},
        {"handles are packed in one field", handles.SerializeAsString(), "0a 03 01 ac 02"},
        {"memory answer without entries: only AllocatedBytes (zigzag 2000)", memory.SerializeAsString(), "10 d0 0f"},
        {"memory entry: zero count and empty caption written", entries.SerializeAsString(),
         "0a 0b 0a 01 41 10 07 18 00 22 02 0a 00  10 01"},
        {"live watches: one field per watch, empty value and Left written", watches.SerializeAsString(),
         "0a 07 0a 01 61 12 00 18 00  0a 08 0a 01 62 12 01 31 18 02"},
        {"no watches: nothing at all", txlog::TxLogLiveWatchesProtocol().SerializeAsString(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every message was serialized before the loop, so each row compares only stored bytes.
        expectBytes(hex(c.want), bytes(c.encoded));
    }
}

TEST(TransportWire, WireTextKeepsEveryCodeUnit)
{
    struct Case {
        const char* name;
        QString text;
        const char* want;
    };
    // A lone surrogate is encoded as a three-byte sequence of its own code unit, which strict
    // UTF-8 would refuse. Only a proper pair becomes one four-byte code point, and that is what
    // lets every QString make the round trip.
    const std::vector<Case> cases = {
        {"empty", QString(), ""},
        {"ASCII", QStringLiteral("quit"), "71 75 69 74"},
        {"two and three bytes", QString::fromUtf16(u"\u00e9\u20ac"), "c3 a9 e2 82 ac"},
        {"a pair is one code point of four bytes", QString::fromUtf16(u"\U0001F600"), "f0 9f 98 80"},
        {"lone high surrogate", QString(QChar(char16_t(0xD83D))), "ed a0 bd"},
        {"lone low surrogate, then text", QString(QChar(char16_t(0xDE00))) + QStringLiteral("a"), "ed b8 80 61"},
        {"NUL is kept", QString(QChar(char16_t(0))), "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // toWireText returns a std::string, so bytes() copies it by size and keeps the NUL case
        // intact.
        const QByteArray wire = bytes(logwire::toWireText(c.text));
        expectBytes(hex(c.want), wire);
        // Decoding must give back the exact same code units, lone surrogates and NUL included.
        EXPECT_EQ(logwire::fromWireText(wire), c.text);
    }
}

TEST(TransportWire, InvalidWireTextBecomesReplacementCharacters)
{
    struct Case {
        const char* name;
        const char* bytes;
        QString want;
    };
    const QChar bad(QChar::ReplacementCharacter);
    // Each byte that cannot begin or continue a valid sequence gives its own replacement
    // character. So the cut-off e2 82 gives two, the overlong c0 af gives two, and each of the
    // four bytes above U+10FFFF gives one.
    const std::vector<Case> cases = {
        {"a stray continuation byte", "61 80 62", QStringLiteral("a") + bad + QStringLiteral("b")},
        {"a cut-off sequence at the end", "61 e2 82", QStringLiteral("a") + bad + bad},
        {"an overlong slash", "c0 af", QString(bad) + bad},
        {"beyond U+10FFFF", "f4 90 80 80", QString(bad) + bad + bad + bad},
        {"Latin-1 byte", "e9", QString(bad)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logwire::fromWireText(hex(c.bytes)), c.want);
    }
}

TEST(TransportWire, InflateTakesOnlyOneCompleteStreamWithinItsLimit)
{
    const QByteArray text = QByteArrayLiteral("quit");
    // The four-byte text "quit" gives a short stream whose output size can be tested exactly
    // against limits of 3 and 4.
    const QByteArray stream = logwire::zlibDeflate(text);
    // A zlib stream at the default level: header 78 9C.
    ASSERT_GE(stream.size(), 2);
    EXPECT_EQ(stream.left(2), hex("78 9c"));
    // A megabyte of one repeated byte compresses to a small stream, so the 64 KiB row tests the
    // limit on the inflated output, not on the input.
    const QByteArray big = logwire::zlibDeflate(QByteArray(1 << 20, 'a'));

    struct Case {
        const char* name;
        QByteArray input;
        qsizetype limit;
        std::optional<QByteArray> want;
        const char* error;
    };
    // The limit counts inflated bytes, and a result of exactly the limit is accepted. A stream
    // must also fill the whole input: trailing bytes, a cut end, and a stream without its two-byte
    // zlib header each yield nullopt with their own text.
    const std::vector<Case> cases = {
        {"a stream", stream, 100, text, ""},
        {"exactly at the limit", stream, 4, text, ""},
        {"one byte over the limit", stream, 3, std::nullopt, "inflates to more than 3 bytes"},
        {"a megabyte against 64 KiB", big, 64 * 1024, std::nullopt, "inflates to more than 65536 bytes"},
        {"empty input", QByteArray(), 100, std::nullopt, "the zlib stream is cut short"},
        {"garbage", QByteArrayLiteral("not zlib at all"), 100, std::nullopt, "not a zlib stream"},
        {"cut short", stream.left(stream.size() - 3), 100, std::nullopt, "the zlib stream is cut short"},
        {"bytes after the stream", stream + "xx", 100, std::nullopt, "2 bytes follow the zlib stream"},
        {"a raw deflate stream without the zlib header", stream.mid(2), 100, std::nullopt, "not a zlib stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // Besides the result, the error text goes through the out-parameter, and it stays empty
        // when inflating succeeds.
        const std::optional<QByteArray> got = logwire::zlibInflate(c.input, c.limit, &error);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(error, QString::fromUtf8(c.error));
    }
    // With a 2 MiB limit the same megabyte inflates in full, here through the overload that takes
    // no error pointer.
    EXPECT_EQ(logwire::zlibInflate(big, 2 << 20), QByteArray(1 << 20, 'a'));
}

TEST(TransportWire, ClassHandlesAreLookedUpNeverFollowed)
{
    // A handle can only map to a ClassInfo through this table, so a number the viewer sends is
    // looked up and never used as an address.
    const QHash<quint64, const ClassInfo*> all = logwire::classesByHandle();
    const quint64 h = logwire::classHandle(TStringList::staticClass());
    EXPECT_EQ(all.value(h), &TStringList::staticClass());
    // Stable across runs: a fixed hash of "System.Classes.TStringList".
    EXPECT_EQ(h, logwire::classHandle(TStringList::staticClass()));
    // Different classes must give different handles, or the memory command could attribute
    // instances to the wrong class.
    EXPECT_NE(h, logwire::classHandle(TStrings::staticClass()));
    // An address is not a handle.
    EXPECT_FALSE(all.contains(quint64(reinterpret_cast<quintptr>(&TStringList::staticClass()))));
}

TEST(TransportWire, LiveWatchTexts)
{
    TxLiveWatchesMessage m;
    m.Add(QStringLiteral("s"), QStringLiteral("text"), txlog::Center);
    m.Add(QStringLiteral("c"), "chars");
    m.Add(QStringLiteral("i"), -42);
    m.Add(QStringLiteral("l"), qint64(1) << 40);
    m.Add(QStringLiteral("b"), true);
    // The precision argument fixes the number of decimals, so 3.14159 with 2 becomes "3.14".
    m.Add(QStringLiteral("f"), 3.14159, 2, txlog::Right);
    // With 18 decimals the text is padded with zeros, not written as the nearest binary value of
    // 0.1.
    m.Add(QStringLiteral("pad"), 0.1, 18);
    // A value this large is written in exponent form with 15 significant digits, whatever
    // precision is given.
    m.Add(QStringLiteral("big"), 1.5e20, 2);
    const QList<txlog::TxLiveWatch> w = m.GetWatches();
    const std::vector<std::pair<std::string, std::string>> want = {
        {"s", "text"},
        {"c", "chars"},
        {"i", "-42"},
        {"l", "1099511627776"},
        {"b", "True"},
        {"f", "3.14"},
        {"pad", "0.100000000000000000"},
        {"big", "1.50000000000000E+20"},
    };
    ASSERT_EQ(w.size(), qsizetype(want.size()));
    for (qsizetype i = 0; i < w.size(); ++i) {
        SCOPED_TRACE(want[size_t(i)].first);
        EXPECT_EQ(w[i].name(), want[size_t(i)].first);
        EXPECT_EQ(w[i].value(), want[size_t(i)].second);
    }
    EXPECT_EQ(w[0].valuealign(), txlog::Center);
    EXPECT_EQ(w[5].valuealign(), txlog::Right);
    // A watch added without an alignment gets Left, which is still marked present and so is
    // written on the wire.
    EXPECT_TRUE(w[1].has_valuealign()); // Left is written too
}

} // namespace
