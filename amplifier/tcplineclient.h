#pragma once
// TcpLineClient: the amplifier link's TCP client for CR-terminated lines, each call blocking until its deadline.
// One connection, CR-terminated text lines, every call blocking on the caller's thread until its
// deadline at the latest. No event loop is involved, so the link can be used from any thread that
// owns it (in the program, the UI thread).
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <optional>

class TcpLineClient {
public:
    enum class WorkMode { Read, Write };

    // A reply longer than this without its CR is refused rather than buffered without end.
    static constexpr int kMaxLine = 1024;
    // What one read of readLine asks for, and how many buffered lines it hands out between two
    // readings of the clock.
    static constexpr int kReadChunk = 64 * 1024;
    static constexpr int kLinesPerClockReading = 256;

    TcpLineClient() = default;
    ~TcpLineClient();
    TcpLineClient(const TcpLineClient&) = delete;
    TcpLineClient& operator=(const TcpLineClient&) = delete;

    QString host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    int port() const { return m_port; }
    // Raises EZVRangeError outside 0..65535 (nothing else changes).
    void setPort(int port);

    // Limits in milliseconds: the whole connect (the host name's lookup and every address of
    // the host together), and how long a send may wait for room in the socket.
    int connectTimeoutMs = 2000;
    int writeTimeoutMs = 2000;

    // Connects to host:port, closing an earlier connection first. Raises EZVError when no
    // address of the host accepts within connectTimeoutMs (name unknown or not found in time,
    // refused, unreachable, timed out).
    void connect();
    void disconnect();
    bool connected() const { return m_fd >= 0; }

    // Drops every byte received so far and not yet read as a line, and what is waiting in the
    // socket, reading on while more is there, until nothing waits or the deadline passes. LFs
    // where a line would begin (the LF of a CR LF end, or a stray one) begin no line.
    // When the drop stops inside a line, it waits (up to the deadline) for the rest of it:
    // - the rest comes with its CR: dropped too;
    // - the line's bytes are still coming at the deadline: the line was cut, and the next
    //   readLine drops its rest (the tail of "-v.1" is not a reply "1");
    // - no byte of it has come for as long as the drop may take (the deadline's time when the
    //   drop began): the line ended without its CR, and nothing after it is dropped.
    // Returns the dropped bytes (as far as a log line needs them; `total` gets the full count).
    // A connection the peer has closed is closed here too: connected() is then false.
    QByteArray discardInput(const QDeadlineTimer& deadline, qsizetype* total = nullptr);
    // Sends `line` and one CR. Raises EZVError when not connected or when the send fails;
    // EZVConnectionClosed when the peer had closed the connection (nothing was delivered).
    void writeLine(const QByteArray& line);
    // The bytes up to the next CR (the CR is consumed; LFs before a line's first byte, whenever
    // they arrive, are dropped: an LF ends no line and begins none), when the whole line arrives
    // before the deadline
    // (looked at before every line, buffered or not, and every read); otherwise nothing, and
    // what arrived of the line stays buffered (discardInput drops it). Raises
    // EZVConnectionClosed when the peer closes the connection, EZVError on a socket error and
    // for a line longer than kMaxLine.
    std::optional<QByteArray> readLine(const QDeadlineTimer& deadline);

    // Fired on the calling thread: connecting, connected and disconnected, as status texts;
    // connected; each chunk of bytes sent or received.
    std::function<void(const QString& status)> onStatus;
    std::function<void()> onConnected;
    std::function<void(WorkMode mode, qint64 bytes)> onWork;

private:
    [[noreturn]] void fail(const QString& what, int error);
    [[noreturn]] void closedByPeer();
    void status(const QString& text);
    // Drops the LFs that lead the buffer, where a line begins.
    void dropLineFeedsAtLineStart();
    QString address() const;

    QString m_host;
    int m_port = 0;
    int m_fd = -1;
    QByteArray m_in; // received, not yet read as a line
    // discardInput stopped inside a line that was cut: readLine drops up to and including its
    // CR first.
    bool m_inLineTail = false;
    // When the last bytes came in: a line whose bytes stopped coming is not cut.
    QElapsedTimer m_lastReceived;
    // The deadline readLine last read the clock for, and the lines handed out since.
    QDeadlineTimer m_clockedDeadline;
    int m_linesUnclocked = 0;
};
