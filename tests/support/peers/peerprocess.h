#pragma once
// PeerProcess: a test peer program (one of tools/) as a child process of a test.
// Started with its stdin and stdout on pipes, fed control lines, read line by line with bounded
// waits, and stopped with a bounded wait (killed when it does not end). Each driver of a peer keeps
// its own protocol on top of this; the peers end by themselves when the test dies, since their
// stdin closes.
//
// Started with posix_spawn rather than QProcess: QProcess forks in a way that leaves
// ThreadSanitizer blind to the test thread's locks afterwards, and the core and logging tests
// run under it.
#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/types.h>

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // $ZELVO_TOOLS_DIR/<relative>; empty when the variable is not set.
    static QString toolPath(const QString& relative);
    // The program under test, built beside the tools ($ZELVO_TOOLS_DIR/../app/<name>); empty when
    // the variable is not set.
    static QString programPath(const QString& name = QStringLiteral("zelvo-remote"));
    // The port of a "PORT <n>" line; nullopt for any other line or a port out of range.
    static std::optional<quint16> portLine(const QByteArray& line);

    // Waits turn the calling thread's event loop, so objects of the test that live there get
    // their events while the test waits for the peer.
    void setTurnEventLoop(bool on) { m_turnEventLoop = on; }
    // Sent before stdin is closed by stop(); empty: closing stdin alone ends the peer.
    void setExitLine(const QByteArray& line) { m_exitLine = line; }

    // `program` empty means the tools folder is not known. `environment` entries ("NAME=value")
    // replace or add to what the test's own environment passes on.
    bool start(const QString& program, const QStringList& args, const QByteArrayList& environment = {});
    // Reads the peer's start-up lines up to "READY", giving every other line's first word and the
    // rest to `onLine`. An "ERROR <why>" line, or no line before the deadline, stops the peer and
    // fails with why.
    bool waitForReady(const QDeadlineTimer& deadline,
                      const std::function<void(const QByteArray& key, const QByteArray& value)>& onLine);
    bool isRunning();

    void write(const QByteArray& bytes);
    void writeLine(const QByteArray& line) { write(line + '\n'); }
    // The next line (trimmed); empty when none came before the deadline or the peer is gone.
    QByteArray readLine(const QDeadlineTimer& deadline);
    // A whole line that has already come, without waiting.
    std::optional<QByteArray> takeLine();
    // Reads what has come; false once the deadline passed or the peer closed its stdout.
    bool pump(const QDeadlineTimer& deadline);
    // Lets everything that arrives within `ms` come in.
    void settle(int ms);

    // Asks the peer to end, reads on until it closes its end (so its last words find a reader)
    // and waits for it; kills it when the time is up. True on a clean exit (or nothing running).
    bool stop(int timeoutMs = 3000);

    QString errorString() const { return m_error; }
    // The running peer's process id (for its /proc entries); 0 when none was started.
    pid_t pid() const { return m_pid; }
    // Records `why` as the error; false, for `return fail(...)`.
    bool fail(const QString& why);

private:
    void closePipes();

    QString m_program; // its file name, for messages
    pid_t m_pid = 0;
    bool m_exited = false; // reaped; m_status says how it ended
    int m_status = 0;
    int m_in = -1;
    int m_out = -1;
    bool m_turnEventLoop = false;
    QByteArray m_exitLine;
    QByteArray m_buffer;
    QString m_error;
};

// Declares `var` as the path of the program under test: skips the test when the tools' folder is
// not known, fails it when the program is not built there.
#define ZELVO_PROGRAM_OR_SKIP(var)                                                                                     \
    const QString var = PeerProcess::programPath();                                                                    \
    if (var.isEmpty())                                                                                                 \
        GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";                                                                  \
    ASSERT_TRUE(QFileInfo(var).isExecutable()) << var.toStdString()
