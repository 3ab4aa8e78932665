// The request framer: requests framed as they arrive, in any pieces; a body over the cap found
// on the head (or the chunk line) that announces it; what follows an upgrade is no HTTP.
#include "services/host/http/requestframer.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <utility>
#include <vector>

namespace {
using V = RequestFramer::Verdict;

// Each row goes to a framer capped at 100 bytes, once whole and once byte by byte, and both must
// end in the same verdict. For TooLarge rows the size announced and the request line that
// announced it are checked too.
TEST(RequestFramerTest, Table)
{
    // `declared` is what `lastDeclared()` must report when the verdict is TooLarge; the other rows
    // carry 0 and it is not checked for them.
    struct Row {
        const char* name;
        QByteArray stream;
        V verdict;
        qint64 declared;
    };
    // The 10-byte body is under the cap of 100. The same bytes open the "second request" and
    // "chunks that fit" rows, so a request after an accepted one is judged on its own size.
    const QByteArray fits = "POST /x/S/Op HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789";
    // Chunk sizes add up across a request. In "chunks over the cap", two chunks of 0x40 give 64 +
    // 64 = 128 > 100, so the framer refuses on the second size line, before its data, and reports
    // 128. "one huge chunk" reports 0xFFFFFFFF on its size line alone, its extension ignored.
    const std::vector<Row> rows {
        {"a body that fits", fits, V::Go, 0},
        {"no body", "GET /x/S/Op?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", V::Go, 0},
        {"a declared length over the cap", "POST /x HTTP/1.1\r\ncontent-LENGTH: 101\r\n\r\n", V::TooLarge, 101},
        {"the second request of a connection", fits + "POST /x HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", V::TooLarge,
         5000},
        {"a body that looks like headers is a body",
         "POST /x HTTP/1.1\r\nContent-Length: 40\r\n\r\nGET / HTTP/1.1\r\nContent-Length: 999\r\n\r\n", V::Go, 0},
        {"chunks that fit",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + QByteArray(50, 'a') + "\r\n0\r\n\r\n" + fits,
         V::Go, 0},
        {"chunks over the cap",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + QByteArray(64, 'a') + "\r\n40\r\n",
         V::TooLarge, 128},
        {"one huge chunk", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF;ext=1\r\n", V::TooLarge,
         0xFFFFFFFFLL},
        {"a chunk size that is no number", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", V::Malformed,
         0},
        {"two different lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", V::Malformed,
         0},
        {"a length that is no number", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", V::Malformed, 0},
        {"headers without end", "GET /x HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a'), V::HeadTooLarge, 0},
        {"blank lines before a request", "\r\n\n\r\nPOST /x HTTP/1.1\r\nContent-Length: 101\r\n\r\n", V::TooLarge, 101},
        {"lines ended by LF alone", "GET /a HTTP/1.1\nHost: h\n\nPOST /x HTTP/1.1\nContent-Length: 101\n\n",
         V::TooLarge, 101},
        {"a lone CR is no line end, and is refused", "POST /x HTTP/1.1\r\nX: a\r\r\nContent-Length: 101\r\n\r\n",
         V::Malformed, 0},
        {"an upgrade request with a body over the cap",
         "POST /x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 101\r\n\r\n", V::TooLarge,
         101},
        {"an upgrade request with chunks over the cap",
         "POST /x HTTP/1.1\r\nUpgrade: h2c\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n", V::TooLarge, 101},
        {"the request after an upgrade to other than a WebSocket",
         "GET /x HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n"
         "POST /x HTTP/1.1\r\nContent-Length: 101\r\n\r\n",
         V::TooLarge, 101},
    };
    // With a cap of 100, every TooLarge row here announces at least 101 bytes.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestFramer whole(100);
        EXPECT_EQ(whole.feed(row.stream.constData(), row.stream.size()), row.verdict);
        // Every TooLarge row's offending request is "POST /x HTTP/1.1", even where an earlier GET
        // came first. So `requestLine()` names the request that went over the cap, without its
        // line end, also when lines end in LF alone.
        if (row.verdict == V::TooLarge) {
            EXPECT_EQ(whole.lastDeclared(), row.declared);
            EXPECT_EQ(whole.requestLine(), "POST /x HTTP/1.1");
        }
        // Byte by byte, as a slow peer sends it: the same verdict.
        RequestFramer bytes(100);
        // `v` starts at Go and the loop stops at the first other verdict, so no byte after a
        // refusal is fed.
        V v = V::Go;
        for (qsizetype i = 0; i < row.stream.size() && v == V::Go; ++i)
            v = bytes.feed(row.stream.constData() + i, 1);
        EXPECT_EQ(v, row.verdict);
    }
}

// However large the cap, an upgrade request's body is held to the small limit.
TEST(RequestFramerTest, UpgradeRequestsCarryNoRealBody)
{
    // The cap here is 16 MiB, yet one byte past `UpgradeBodyLimit` is refused for both Upgrade
    // values. The same length without an Upgrade field passes.
    const qint64 over = RequestFramer::UpgradeBodyLimit + 1;
    for (const QByteArray& upgrade : {QByteArray("websocket"), QByteArray("h2c")}) {
        SCOPED_TRACE(upgrade.toStdString());
        RequestFramer f(16 * 1024 * 1024);
        const QByteArray head =
            "POST /x HTTP/1.1\r\nUpgrade: " + upgrade + "\r\nContent-Length: " + QByteArray::number(over) + "\r\n\r\n";
        EXPECT_EQ(f.feed(head.constData(), head.size()), V::TooLarge);
        EXPECT_EQ(f.lastDeclared(), over);
    }
    RequestFramer plain(16 * 1024 * 1024);
    const QByteArray head = "POST /x HTTP/1.1\r\nContent-Length: " + QByteArray::number(over) + "\r\n\r\n";
    EXPECT_EQ(plain.feed(head.constData(), head.size()), V::Go);
}

// After a WebSocket upgrade request come frames, which the HTTP framing must not read as requests.
TEST(RequestFramerTest, AWebSocketUpgradeEndsTheHttpFraming)
{
    // The Upgrade list is "keep, WebSocket": WebSocket counts as any member of the list, in any
    // case. The POST after it announces 101 bytes over a cap of 100, yet the verdict stays Go,
    // because those bytes are not framed as HTTP.
    const QByteArray head = "GET /SWS HTTP/1.1\r\nUpgrade: keep, WebSocket\r\nConnection: Upgrade\r\n\r\n";
    const QByteArray stream = head + "POST /x HTTP/1.1\r\nContent-Length: 101\r\n\r\n";
    RequestFramer whole(100);
    EXPECT_EQ(whole.feed(stream.constData(), stream.size()), V::Go);
    EXPECT_TRUE(whole.upgraded());
    // Fed whole, the framer consumes exactly the head and leaves the bytes after it. `requests()`
    // counts only the upgrade request.
    EXPECT_EQ(whole.used(), head.size());
    EXPECT_EQ(whole.requests(), 1);
    RequestFramer bytes(100);
    for (qsizetype i = 0; i < stream.size(); ++i) {
        ASSERT_EQ(bytes.feed(stream.constData() + i, 1), V::Go);
        // `upgraded()` turns true on the byte that completes the head, at i = head.size() - 1, and
        // stays true after it.
        EXPECT_EQ(bytes.upgraded(), i + 1 >= head.size()) << i;
    }
    // The last one-byte feed comes after the upgrade and is not consumed, so `used()` reports 0.
    // It reflects only the most recent feed.
    EXPECT_EQ(bytes.used(), 0);
    EXPECT_EQ(bytes.requests(), 1);
}

// "Close" in the Connection list is matched in any case. `closeAsked()` waits for the request's
// end: the head ends after "\r\n", two body bytes follow, and only the third byte of
// Content-Length 3 completes the request.
TEST(RequestFramerTest, KnowsWhenAHeadIsUnderWayAndWhenTheLastRequestEnded)
{
    RequestFramer f(100);
    EXPECT_FALSE(f.inHead());
    const QByteArray part = "POST /x HTTP/1.1\r\nConnection: keep-alive, Close\r\nContent-Length: 3\r\n";
    f.feed(part.constData(), part.size());
    EXPECT_TRUE(f.inHead());
    EXPECT_FALSE(f.closeAsked());
    f.feed("\r\nab", 4);
    EXPECT_FALSE(f.inHead());
    EXPECT_FALSE(f.closeAsked()); // its body is still coming
    f.feed("c", 1);
    EXPECT_TRUE(f.closeAsked());
}
} // namespace

namespace {
// The bytes the framer writes for the stream, fed whole and byte by byte (a slow peer).
std::pair<QByteArray, QByteArray> written(const QByteArray& stream)
{
    // The output of the whole feed is taken once, at the end. The byte-by-byte output is gathered
    // after every byte. The caller compares both, so the written form must not depend on where the
    // stream was split.
    RequestFramer whole(100);
    EXPECT_EQ(whole.feed(stream.constData(), stream.size()), V::Go);
    RequestFramer bytes(100);
    QByteArray out;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        EXPECT_EQ(bytes.feed(stream.constData() + i, 1), V::Go) << i;
        out += bytes.takeOutput();
    }
    return {whole.takeOutput(), out};
}

// Output always has CRLF line ends and a Content-Length field, 0 when there is no body. Chunked
// bodies are written with their length: 2 "ab" plus 1 "c" becomes Content-Length: 3 "abc". "/.//x"
// loses its dot segment, becoming "//x", and is written "/%2Fx". Absolute-form keeps only path and
// query, and the authority replaces the Host field.
TEST(RequestFramerTest, WritesEachRequestInOneCanonicalForm)
{
    struct Row {
        const char* name;
        QByteArray stream;
        QByteArray written;
    };
    const std::vector<Row> rows {
        {"a length", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",
         "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"},
        {"chunks de-chunked, their extensions and the trailer dropped",
         "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2;e=1\r\nab\r\n1\r\nc\r\n0\r\nT: 1\r\n\r\n",
         "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"},
        {"lines ended by LF alone", "GET /x HTTP/1.1\nHost: h\n\n",
         "GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        {"the head ended by LF CR LF", "GET /x HTTP/1.1\nHost: h\n\r\n",
         "GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        {"the whitespace around a value dropped", "GET /x HTTP/1.1\r\nX-A: \t v w \r\n\r\n",
         "GET /x HTTP/1.1\r\nX-A: v w\r\nContent-Length: 0\r\n\r\n"},
        {"equal lengths written once", "POST /x HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1, 1\r\n\r\na",
         "POST /x HTTP/1.1\r\nContent-Length: 1\r\n\r\na"},
        {"a path beginning with //: its second slash encoded", "GET //x/y//z HTTP/1.1\r\n\r\n",
         "GET /%2Fx/y//z HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"an encoded slash and dot segments making //", "GET /%2F/./x/../ HTTP/1.1\r\n\r\nGET /.//x HTTP/1.1\r\n\r\n",
         "GET /%2F/ HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /%2Fx HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"absolute-form: the path, and the authority for the Host field",
         "GET http://a:1/x/%7E%2F/./b?q=%20 HTTP/1.1\r\nHost: b\r\n\r\n",
         "GET /x/~//b?q=%20 HTTP/1.1\r\nHost: a:1\r\nContent-Length: 0\r\n\r\n"},
        {"an upgrade other than a WebSocket: a plain request",
         "GET /x HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade, keep-alive\r\n\r\n",
         "GET /x HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n"},
        {"a WebSocket upgrade in one form",
         "GET /w HTTP/1.1\r\nHost: h\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\nSec-WebSocket-Key: "
         "k\r\n\r\n",
         "GET /w HTTP/1.1\r\nHost: h\r\nSec-WebSocket-Key: k\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"blank lines between requests dropped", "\r\n\nGET /a HTTP/1.1\r\n\r\n\r\n\nGET /b HTTP/1.0\r\n\r\n",
         "GET /a HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /b HTTP/1.0\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [whole, bytes] = written(row.stream);
        // Both the whole feed and the byte-by-byte feed must give the same bytes as the row.
        EXPECT_EQ(whole.toStdString(), row.written.toStdString());
        EXPECT_EQ(bytes.toStdString(), row.written.toStdString());
    }
}

// Field lines "X-N: 1" for each N below n.
QByteArray many(int n)
{
    // Each line is "X-i: 1\r\n" for i from 0 to n - 1, so n lines in all.
    QByteArray f;
    for (int i = 0; i < n; ++i)
        f += "X-" + QByteArray::number(i) + ": 1\r\n";
    return f;
}

// Three refusals are told apart. Malformed is for forms that could be read more than one way.
// NotImplemented is for a method or coding the framer does not serve: "gzip, chunked" is
// NotImplemented, but "chunked, gzip" is Malformed. HeadTooLarge is for too many field lines or
// head bytes.
TEST(RequestFramerTest, RefusesWhatItCannotReadWithoutDoubt)
{
    struct Row {
        const char* name;
        QByteArray stream;
        V verdict;
    };
    const QByteArray post = "POST /x HTTP/1.1\r\nHost: h\r\n";
    const std::vector<Row> rows {
        {"an obs-fold line", post + "X-A: a\r\n\tb\r\n\r\n", V::Malformed},
        {"a space before a colon", post + "Content-Length : 1\r\n\r\na", V::Malformed},
        {"a length and chunks", post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", V::Malformed},
        {"two coding fields", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", V::Malformed},
        {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", V::Malformed},
        {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", V::Malformed},
        {"a coding not served before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", V::NotImplemented},
        {"a length with a sign", post + "Content-Length: +1\r\n\r\na", V::Malformed},
        {"a length of too many digits", post + "Content-Length: 0000000000000000001\r\n\r\n", V::Malformed},
        {"a chunk extension without its semicolon", post + "Transfer-Encoding: chunked\r\n\r\n1 e\r\na\r\n0\r\n\r\n",
         V::Malformed},
        {"a chunk's data without its line end", post + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", V::Malformed},
        {"a trailer that is no field", post + "Transfer-Encoding: chunked\r\n\r\n0\r\nGET / HTTP/1.1\r\n\r\n",
         V::Malformed},
        {"a CR alone between requests", "\rGET /x HTTP/1.1\r\n\r\n", V::Malformed},
        {"a NUL in a value", post + QByteArray("X-A: a\0b\r\n\r\n", 12), V::Malformed},
        {"a method not served", "BREW /x HTTP/1.1\r\n\r\n", V::NotImplemented},
        {"one field line more than the framer takes", post + many(RequestFramer::MaxFields) + "\r\n", V::HeadTooLarge},
        {"fields far past Qt's bound", post + many(120) + "Content-Length: 1\r\n\r\na", V::HeadTooLarge},
        {"a trailer past the head's bound",
         post + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: " + QByteArray(RequestFramer::MaxHeadBytes, 't') +
             "\r\n\r\n",
         V::HeadTooLarge},
        {"another version", "GET /x HTTP/2.0\r\n\r\n", V::Malformed},
        {"an asterisk for a GET", "GET * HTTP/1.1\r\n\r\n", V::Malformed},
        {"two Authorization fields", post + "Authorization: a\r\nAuthorization: b\r\n\r\n", V::Malformed},
        {"a WebSocket upgrade on a POST", post + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n", V::Malformed},
        {"a WebSocket upgrade with a body",
         "GET /w HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 1\r\n\r\na", V::Malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Whole and byte-by-byte feeds are checked as in the first table, stopping at the first
        // verdict other than Go.
        RequestFramer whole(100);
        EXPECT_EQ(whole.feed(row.stream.constData(), row.stream.size()), row.verdict);
        RequestFramer bytes(100);
        V v = V::Go;
        for (qsizetype i = 0; i < row.stream.size() && v == V::Go; ++i)
            v = bytes.feed(row.stream.constData() + i, 1);
        EXPECT_EQ(v, row.verdict);
    }
}

// As many field lines as the framer takes: all written, with what it adds, within Qt's bound.
TEST(RequestFramerTest, TakesFieldsUpToItsBound)
{
    // There are MaxFields - 1 X fields plus Connection, so exactly MaxFields fields, which is one
    // fewer than the refused row above. The Host field is taken from the absolute-form authority
    // "a".
    const QByteArray stream =
        "GET http://a/x HTTP/1.1\r\n" + many(RequestFramer::MaxFields - 1) + "Connection: keep-alive\r\n\r\n";
    RequestFramer f(100);
    ASSERT_EQ(f.feed(stream.constData(), stream.size()), V::Go);
    const QByteArray out = f.takeOutput();
    // The request line and the blank line aside: the fields taken, then Host and Content-Length.
    EXPECT_EQ(out.count("\r\n") - 2, RequestFramer::MaxFields + 2);
    EXPECT_TRUE(out.startsWith("GET /x HTTP/1.1\r\nHost: a\r\nX-0: 1\r\n")) << out.left(60).toStdString();
}

// A request whose body reaches nobody: it is read to its end, and what is written says so.
TEST(RequestFramerTest, ADroppedBodyIsReadButNotWritten)
{
    // The first request's 5-byte body is "GET /", which looks like the start of a request. The
    // real second request follows it.
    const QByteArray stream = "POST /page HTTP/1.1\r\nContent-Length: 5\r\n\r\nGET /"
                              "GET /next HTTP/1.1\r\n\r\n";
    RequestFramer f(100);
    // `step` returns once the head has ended, which lets `dropBody` be called before any body byte
    // is stepped. Taken after `dropBody`, the head reads Content-Length: 0.
    ASSERT_EQ(f.step(stream.constData(), stream.size()), V::Go);
    ASSERT_TRUE(f.headEnded());
    f.dropBody();
    QByteArray out = f.takeOutput();
    qint64 at = f.used();
    // Each `step` reports in `used()` how many bytes it consumed. Advancing `at` by that amount
    // reads the dropped body and then the GET.
    while (at < stream.size()) {
        ASSERT_EQ(f.step(stream.constData() + at, stream.size() - at), V::Go);
        at += f.used();
        out += f.takeOutput();
    }
    EXPECT_EQ(out.toStdString(),
              "POST /page HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
              "GET /next HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    // The dropped body is read past but counted as no body taken. Both requests are still counted.
    EXPECT_EQ(f.bodyTaken(), 0);
    EXPECT_EQ(f.requests(), 2);
}
// Once a request is handed over the framer keeps none of its body, nor the room it took: a
// connection idle after a 15 MiB body costs kilobytes there.
TEST(RequestFramerTest, KeepsNoBodyOnceItIsHandedOver)
{
    // 15 MiB stays under the 16 MiB cap, so every piece must be accepted. `data` and `stream` are
    // built before `before` is read, so their 15 MiB or more do not count in the growth measured.
    constexpr qint64 Body = 15 * 1024 * 1024;
    constexpr qsizetype Piece = 64 * 1024;
    const QByteArray data(Body, 'b');
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        QByteArray stream = "POST /x HTTP/1.1\r\nHost: h\r\n";
        if (chunked) {
            stream += "Transfer-Encoding: chunked\r\n\r\n";
            // This gives 240 chunks of 0x10000 bytes, each written as "10000\r\n", its data, then
            // "\r\n".
            for (qsizetype at = 0; at < Body; at += Piece)
                stream += QByteArray::number(Piece, 16) + "\r\n" + data.mid(at, Piece) + "\r\n";
            stream += "0\r\n\r\n";
        } else {
            stream += "Content-Length: " + QByteArray::number(Body) + "\r\n\r\n" + data;
        }
        const auto inUse = [] {
            // Under glibc, uordblks counts heap bytes in use and hblkhd counts bytes in mmap'd
            // blocks. Large buffers land in the latter, so both are summed.
            const struct mallinfo2 m = ::mallinfo2();
            return qint64(m.uordblks + m.hblkhd);
        };
        RequestFramer f(16 * 1024 * 1024);
        const qint64 before = inUse();
        qint64 handed = 0;
        // Output is taken after every piece, as a host would hand it on. Anything the framer still
        // held would show up as growth.
        for (qsizetype at = 0; at < stream.size(); at += Piece) {
            ASSERT_EQ(f.feed(stream.constData() + at, qMin(Piece, stream.size() - at)), V::Go);
            handed += f.takeOutput().size();
        }
        // `handed` must exceed Body, because the written head is counted along with the whole
        // body.
        EXPECT_GT(handed, Body);
        EXPECT_TRUE(f.betweenRequests());
        // A growth limit of 64 KiB is less than half a percent of the body, so the framer can have
        // kept none of it.
        EXPECT_LT(inUse() - before, 64 * 1024);
    }
}
} // namespace
