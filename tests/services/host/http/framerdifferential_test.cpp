// The framer against Qt's own request parser (see framerdifferential.h): known forms, then
// streams made at random from request parts (many fields, long values, odd targets, chunked and
// hidden bodies, LF alone) and mutated byte by byte, each framed in random pieces and what the
// framer wrote read by a real QAbstractHttpServer. Whatever the framer lets through, Qt must
// read as it did; the seed is fixed, so that a failure repeats.
#include "tests/services/host/http/framerdifferential.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Body cap given to every framing in this file: 1 MiB.
constexpr qint64 Cap = 1024 * 1024;

// Builds n field lines "X-<i>: value", each ended by CR LF and numbered from 0; fields(2) gives
// "X-0: 1\r\nX-1: 1\r\n". The rows below use it to come up to the framer's field bound.
QByteArray fields(int n, const QByteArray& value = "1")
{
    QByteArray f;
    for (int i = 0; i < n; ++i)
        f += "X-" + QByteArray::number(i) + ": " + value + "\r\n";
    return f;
}

// A stream's bytes for a failure message: printable, and not too long.
std::string shown(const QByteArray& stream)
{
    // Keeps the first 600 bytes. Every control byte but LF is replaced: CR by '|' so line ends
    // stay visible, any other (NUL too) by '.'. Bytes from 0x80 are left as they are.
    QByteArray s = stream.left(600);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
            c = c == '\r' ? '|' : '.';
    return s.toStdString() + (stream.size() > 600 ? "..." : "");
}

// One QtReader serves every case of a test; readByQt clears what it saw and opens a new memory
// connection for each stream.
class FramerDifferentialTest : public ::testing::Test {
protected:
    // Whole, and in small pieces.
    void expectReadAlike(const QByteArray& stream, const std::vector<bool>& drop = {})
    {
        // Piece 0 frames the stream whole. Piece 7 frames it 7 bytes at a time, and difference
        // then passes Qt the written bytes in pieces of max(7, written size / 256).
        for (const qsizetype piece : {qsizetype(0), qsizetype(7)}) {
            SCOPED_TRACE(piece == 0 ? "whole" : "in pieces of 7 bytes");
            EXPECT_EQ(framerdiff::difference(qt, stream, piece, Cap, drop).toStdString(), "") << shown(stream);
        }
    }
    framerdiff::QtReader qt;
};

TEST_F(FramerDifferentialTest, KnownFormsAreReadAlike)
{
    // A whole GET request. As a POST body it must be counted as body bytes and never framed as a
    // request of its own; after a request it is the next request.
    const QByteArray hidden = "GET /x/S/Sum?A=1000&B=9 HTTP/1.1\r\nHost: h\r\n\r\n";
    // Any extra head lines go between Host and Content-Length, so Content-Length stays the last
    // field; its value is the body's size.
    const auto post = [&](const QByteArray& head, const QByteArray& body) {
        return "POST /x/S/Echo HTTP/1.1\r\nHost: h\r\n" + head + "Content-Length: " + QByteArray::number(body.size()) +
            "\r\n\r\n" + body;
    };
    struct Row {
        const char* name;
        QByteArray stream;
        std::vector<bool> drop;
    };
    // With post's Host and Content-Length, MaxFields - 2 extra fields make MaxFields in all. The
    // other two bound rows reach MaxFields with Connection or Transfer-Encoding added to MaxFields
    // - 1 fields. The chunked row's chunk size is hidden's length in hex. The drop flags {true,
    // false, true} drop the first and third bodies by request number and pass the second.
    const std::vector<Row> rows {
        {"120 fields, a request hidden in the body", post(fields(120), hidden), {}},
        {"101 fields", post(fields(99), hidden), {}},
        {"as many fields as the framer takes", post(fields(RequestFramer::MaxFields - 2), hidden) + hidden, {}},
        {"as many fields as it takes, and a target's Host",
         "GET http://a:1/x HTTP/1.1\r\n" + fields(RequestFramer::MaxFields - 1) + "Connection: keep-alive\r\n\r\n" +
             hidden,
         {}},
        {"as many fields as it takes, chunked",
         "POST /x HTTP/1.1\r\n" + fields(RequestFramer::MaxFields - 1) + "Transfer-Encoding: chunked\r\n\r\n" +
             QByteArray::number(hidden.size(), 16) + "\r\n" + hidden + "\r\n0\r\n\r\n" + hidden,
         {}},
        {"a field of 60 KiB", post("X-Long: " + QByteArray(60 * 1024, 'v') + "\r\n", hidden), {}},
        {"a target of 60 KiB", "GET /" + QByteArray(60 * 1024, '[') + " HTTP/1.1\r\n\r\n" + hidden, {}},
        {"an authority of 60 KiB", "GET http://" + QByteArray(60 * 1024, 'a') + "/x HTTP/1.1\r\n\r\n" + hidden, {}},
        {"a target beginning with //", "GET //x/x/S/Sum?A=1 HTTP/1.1\r\n\r\n" + hidden, {}},
        {"a target beginning with ///", "GET ///x/S/Sum HTTP/1.1\r\n\r\n" + hidden, {}},
        {"an encoded slash making //", "GET /%2Fx/x/S/Sum HTTP/1.1\r\n\r\n" + hidden, {}},
        {"dot segments making //", "GET /.//x/x/S/Sum HTTP/1.1\r\n\r\n" + hidden, {}},
        {"a query Qt encodes again", "GET /x?a=%41&b=[1]|{}^`\"<>&c=%2F%zz HTTP/1.1\r\n\r\n" + hidden, {}},
        {"bodies dropped and passed",
         post("", hidden) + post("", hidden) +
             "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         {true, false, true}},
        {"a WebSocket upgrade ends it",
         "GET /w HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n" + hidden,
         {}},
    };
    // Each row is framed whole and in 7-byte pieces, with its trace naming the row on failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectReadAlike(row.stream, row.drop);
    }
}

// Streams made from the parts of requests, most of them sound, some just past a bound.
class StreamMaker {
public:
    // Every choice comes from this one generator, so a seed always yields the same sequence of
    // streams, pieces and drops.
    explicit StreamMaker(quint32 seed) : m_random(seed) {}

    QByteArray stream()
    {
        QByteArray s;
        // One to three requests, and one stream in three is mutated afterwards.
        const int requests = 1 + int(pick(3));
        for (int i = 0; i < requests; ++i)
            s += request();
        if (pick(3) == 0)
            s = mutated(s);
        return s;
    }
    // One time in four 0, which frames the stream whole; otherwise half the time 1 to 16 bytes,
    // half the time 1 to 2000.
    qsizetype piece() { return pick(4) == 0 ? 0 : qsizetype(1 + pick(pick(2) ? 16 : 2000)); }
    // Four flags, indexed by request number, each true one time in four.
    std::vector<bool> drops()
    {
        std::vector<bool> d;
        for (int i = 0; i < 4; ++i)
            d.push_back(pick(4) == 0);
        return d;
    }

private:
    // A value in [0, n), with 0 returned for n == 0 without calling the generator.
    quint32 pick(quint32 n) { return n == 0 ? 0 : m_random.bounded(n); }
    template<typename T> const T& oneOf(const std::vector<T>& v) { return v[pick(quint32(v.size()))]; }

    // m_lf is chosen anew by each request(), so one stream can mix CR LF and bare LF requests.
    QByteArray eol() { return m_lf ? "\n" : "\r\n"; }

    QByteArray target()
    {
        static const std::vector<QByteArray> targets {
            "/x/S/Sum?A=1&B=2",
            "/x/S/Echo",
            "//x/x/S/Sum",
            "///x/S/Sum",
            "/%2Fx/S/Sum",
            "/x/S%2FSum",
            "/x/./S/../S/Sum",
            "/.//x",
            "http://h:1/x/S/Sum?q",
            "https://a/b",
            "*",
            "/x?a=%zz&b=[1]",
            "/%C3%A9/%FF",
            "/x?",
            "/a;b:c@d",
            "/x/%3F/y",
            "/?#",
            "/a b",
            "/%00",
            "/x?a=%2F%23",
        };
        QByteArray t = oneOf(targets);
        // One target in eight gets a '/' and up to 69999 'p' bytes appended.
        if (pick(8) == 0)
            t += '/' + QByteArray(qsizetype(pick(70000)), 'p');
        return t;
    }

    QByteArray field()
    {
        static const std::vector<QByteArray> names {
            "X-N",          "Host",   "Connection", "Upgrade",          "Authorization",
            "Content-Type", "Expect", "x-a",        "A!#$%&'*+-.^_`|~",
        };
        static const std::vector<QByteArray> values {
            "1",   "",      "  spaced \t ", "close", "keep-alive, Upgrade", "websocket",
            "h2c", "a\tb",  "\x80\xff",     "a, b",  "100-continue",        "Bearer t",
            "a:b", "h/x?y",
        };
        QByteArray value = oneOf(values);
        // One value in 40 is replaced by up to 69999 'v' bytes.
        if (pick(40) == 0)
            value = QByteArray(qsizetype(pick(70000)), 'v');
        // The colon is followed by a space only half the time.
        return oneOf(names) + (pick(2) ? ": " : ":") + value + eol();
    }

    QByteArray body(bool* chunked)
    {
        static const QByteArray hidden = "GET /x/S/Sum HTTP/1.1\r\nHost: h\r\n\r\n";
        // Either one to three copies of a whole GET, or up to 299 'b' bytes (possibly none); one
        // body in three is then chunked.
        QByteArray b = pick(2) ? hidden.repeated(1 + qsizetype(pick(3))) : QByteArray(qsizetype(pick(300)), 'b');
        *chunked = pick(3) == 0;
        if (!*chunked)
            return b;
        QByteArray c;
        // Chunks of 1 to 64 bytes with their size in hex, one in six carrying ";e=1". An empty
        // body gives no chunks, only the last chunk "0", which one time in four is followed by a
        // trailer field.
        for (qsizetype at = 0; at < b.size();) {
            const qsizetype n = qMin(b.size() - at, qsizetype(1 + pick(64)));
            c += QByteArray::number(n, 16) + (pick(6) == 0 ? ";e=1" : "") + eol() + b.mid(at, n) + eol();
            at += n;
        }
        return c + "0" + eol() + (pick(4) == 0 ? "T: 1" + eol() : QByteArray()) + eol();
    }

    QByteArray request()
    {
        m_lf = pick(5) == 0;
        static const std::vector<QByteArray> methods {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"};
        QByteArray r = oneOf(methods) + ' ' + target() + (pick(10) == 0 ? " HTTP/1.0" : " HTTP/1.1") + eol();
        // Around the field bounds as often as well below them.
        const int n = int(pick(2) ? pick(8) : 85 + pick(30));
        for (int i = 0; i < n; ++i)
            r += pick(4) == 0 ? field() : "X-" + QByteArray::number(i) + ": 1" + eol();
        // Half the requests end after their fields, with no body and no length field.
        if (pick(2) == 0)
            return r + eol();
        bool chunked = false;
        const QByteArray b = body(&chunked);
        // A chunked body is announced by Transfer-Encoding, any other body by a Content-Length of
        // its byte size.
        if (chunked)
            return r + "Transfer-Encoding: chunked" + eol() + eol() + b;
        return r + "Content-Length: " + QByteArray::number(b.size()) + eol() + eol() + b;
    }

    QByteArray mutated(QByteArray s)
    {
        // Bytes that matter to HTTP framing. The brace list has no terminator, so sizeof bytes
        // counts exactly these 12.
        static const char bytes[] = {'\r', '\n', ' ', ':', '\t', '\0', '%', '/', '0', 'a', ';', ','};
        const int n = 1 + int(pick(3));
        // One to three edits, each replacing, inserting or removing one byte at a random position;
        // the loop stops early if the stream becomes empty.
        for (int i = 0; i < n && !s.isEmpty(); ++i) {
            const qsizetype at = pick(quint32(s.size()));
            switch (pick(3)) {
            case 0:
                s[at] = bytes[pick(sizeof bytes)];
                break;
            case 1:
                s.insert(at, bytes[pick(sizeof bytes)]);
                break;
            default:
                s.remove(at, 1);
                break;
            }
        }
        return s;
    }

    QRandomGenerator m_random;
    bool m_lf = false;
};

TEST_F(FramerDifferentialTest, RandomAndMutatedStreamsAreReadAlike)
{
    constexpr int Streams = 3000;
    // A fixed seed, so the same 3000 cases run every time.
    StreamMaker make(20261214);
    int framed = 0;
    int refused = 0;
    for (int i = 0; i < Streams; ++i) {
        const QByteArray stream = make.stream();
        const qsizetype piece = make.piece();
        const std::vector<bool> drops = make.drops();
        const QByteArray diff = framerdiff::difference(qt, stream, piece, Cap, drops);
        // Stops at the first difference, printing the stream's index and piece size so the failing
        // case can be found again.
        ASSERT_EQ(diff.toStdString(), "") << "stream " << i << ", pieces of " << piece << ": " << shown(stream);
        // Frames the stream again only to count: each ended request adds to framed, and a non-Go
        // verdict counts the stream as refused.
        const framerdiff::Framing f = framerdiff::frame(stream, piece, Cap, drops);
        framed += int(f.bodies.size());
        refused += f.verdict != RequestFramer::Verdict::Go ? 1 : 0;
    }
    // The streams reach both sides of the framer's bounds.
    EXPECT_GT(framed, Streams / 4);
    EXPECT_GT(refused, Streams / 10);
}
} // namespace
