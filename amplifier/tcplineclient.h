#pragma once
// The amplifier link's TCP client: one connection, CR-terminated text lines, every call
// blocking on the caller's thread with its own time limit. No event loop is involved, so the
// link can be used from any thread that owns it (in the program, the UI thread).
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class TcpLineClient {
public:
    enum class WorkMode { Read, Write };

    // A reply longer than this without its CR is refused rather than buffered without end.
    static constexpr int kMaxLine = 1024;

    TcpLineClient() = default;
    ~TcpLineClient();
    TcpLineClient(const TcpLineClient&) = delete;
    TcpLineClient& operator=(const TcpLineClient&) = delete;

    QString host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    int port() const { return m_port; }
    // Raises EZVRangeError outside 0..65535 (nothing else changes).
    void setPort(int port);

    // Limits in milliseconds: the whole connect (every address of the host together), and how
    // long a send may wait for room in the socket.
    int connectTimeoutMs = 2000;
    int writeTimeoutMs = 2000;

    // Connects to host:port, closing an earlier connection first. Raises EZVError when no
    // address of the host accepts within connectTimeoutMs (refused, unreachable, timed out).
    void connect();
    void disconnect();
    bool connected() const { return m_fd >= 0; }

    // Drops every byte received so far and not yet read as a line, and returns them. Raises
    // EZVError when the peer has closed the connection (which is then closed here too).
    QByteArray discardInput();
    // Sends `line` and one CR. Raises EZVError when not connected or when the send fails.
    void writeLine(const QByteArray& line);
    // The bytes up to the next CR (the CR is consumed). Waits at most `inactivityMs` for each
    // next byte; when none comes in that time the result is empty and what arrived of the line
    // stays buffered (discardInput drops it). Raises EZVError when the peer closes the
    // connection, on a socket error, and for a line longer than kMaxLine.
    std::optional<QByteArray> readLine(int inactivityMs);

    // Fired on the calling thread: connecting, connected and disconnected, as status texts;
    // connected; each chunk of bytes sent or received.
    std::function<void(const QString& status)> onStatus;
    std::function<void()> onConnected;
    std::function<void(WorkMode mode, qint64 bytes)> onWork;

private:
    [[noreturn]] void fail(const QString& what, int error);
    void status(const QString& text);
    QString address() const;

    QString m_host;
    int m_port = 0;
    int m_fd = -1;
    QByteArray m_in; // received, not yet read as a line
};
