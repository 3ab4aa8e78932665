#pragma once
// ZvSimProcess: the amplifier simulator as a child process of a test.
#include "tests/support/peers/peerprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The amplifier link's reply limit in the tests that do not check that limit: on a busy machine
// the scheduler alone may hold a reply (or the test's own thread) past the amplifier's 100 ms.
constexpr int kRoomyReplyMs = 2000;

// The amplifier simulator (tools/zvsim) as a child process of a test: started on a free
// loopback port, re-scripted through its control channel, stopped (and waited for) by stop()
// or the destructor. It ends by itself when the test process dies, since its stdin closes.
// Waits are bounded; a failure leaves errorString() saying what went wrong.
class ZvSimProcess {
public:
    ZvSimProcess() = default;
    ~ZvSimProcess();
    ZvSimProcess(const ZvSimProcess&) = delete;
    ZvSimProcess& operator=(const ZvSimProcess&) = delete;

    // $ZELVO_TOOLS_DIR/zvsim/zvsim; empty when the variable is not set.
    static QString program();

    // Starts the simulator with `args` besides the port and the control set-up, and waits for it
    // to report its port.
    bool start(const QStringList& args = {}, int timeoutMs = 5000);
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    bool isRunning() { return m_peer.isRunning(); }

    // Sends one control line and returns its one-line answer (without the newline); empty when
    // none came in time. The simulator applies the change before it answers.
    QString control(const QString& line, int timeoutMs = 2000);

    bool setDelay(int ms);
    bool setError(bool on);
    bool setNonNumeric(bool on);
    bool setSilent(bool on);
    bool setDropAfter(int commands);
    // Replies go out one byte at a time, `ms` apart (0: at once).
    bool setTrickleMs(int ms);
    // What ends every line the simulator sends from now on: "cr", "crlf", "crlflf" or "none".
    bool setLineEnd(const QString& end);
    // What begins every line the simulator sends from now on: "none" or "lf".
    bool setLineStart(const QString& start);
    // Answers the next command not yet answered by an earlier script with exactly `text` (no
    // CR; empty sends a bare CR); the command is still carried out. Queued, one per command.
    bool queueReply(const QByteArray& text);
    // The same for any bytes (NUL, 0xFF, CR included), passed as hexadecimal.
    bool queueRawReply(const QByteArray& bytes);
    // Sends `text` unasked as soon as the next command arrives, before that command's reply.
    bool inject(const QByteArray& text);
    // Closes every connection now; returns how many were open, or -1 on failure.
    int drop();
    // "power=0 mute=0 volume=30 input=0" (input as the selected index).
    QString state();
    // Every byte received over all connections so far.
    QByteArray recorded();

    // Asks the simulator to quit and waits; kills it when it does not. True on a clean exit.
    bool stop(int timeoutMs = 3000);

private:
    bool switchTo(const char* name, bool on);
    QByteArray readLine(int timeoutMs);

    PeerProcess m_peer;
    quint16 m_port = 0;
    QString m_error;
};
