/*
 * Drives a zvsim child process through its stdin and stdout. start() launches it with --port 0 and
 * --quit-on-eof, then takes the port from its first output line. Each control command is one line
 * written followed by one answer line read back. Most setters succeed only when the answer is
 * exactly "OK " plus the command. Failures leave a reason in m_error, and stop() closes stdin,
 * killing the child if it outlasts the timeout.
 */
#include "tests/support/zvsimprocess.h"

#include <QDeadlineTimer>
#include <QDir>

ZvSimProcess::~ZvSimProcess()
{
    stop();
}

QString ZvSimProcess::program()
{
    const QString tools = qEnvironmentVariable("ZELVO_TOOLS_DIR");
    // An empty program path tells start() that ZELVO_TOOLS_DIR is unset.
    if (tools.isEmpty())
        return {};
    return QDir(tools).filePath(QStringLiteral("zvsim/zvsim"));
}

bool ZvSimProcess::start(const QStringList& args, int timeoutMs)
{
    const QString exe = program();
    if (exe.isEmpty()) {
        m_error = QStringLiteral("ZELVO_TOOLS_DIR is not set");
        return false;
    }
    // Its verbose trace and complaints belong in the test's own output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(exe, QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof")} + args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(exe, m_process.errorString());
        return false;
    }
    const QByteArray line = readLine(timeoutMs);
    bool ok = false;
    // The first line must be "PORT n" with n from 1 to 65535. For example, "PORT 40123" gives port
    // 40123. "PORT 0", "PORT x", other text or no line fails the start and stops the child.
    const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        m_error = line.isEmpty() ? QStringLiteral("zvsim reported no port") : QStringLiteral("zvsim said: %1").arg(QString::fromUtf8(line));
        stop();
        return false;
    }
    m_port = quint16(port);
    return true;
}

QByteArray ZvSimProcess::readLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Returns empty when the child has ended or the deadline passes before a whole line has
    // arrived. Each wait lasts at most the remaining time, and at least 1 ms.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    QByteArray line = m_process.readLine();
    // canReadLine guaranteed a newline, so chopping one byte removes it.
    line.chop(1);
    return line;
}

QString ZvSimProcess::control(const QString& line, int timeoutMs)
{
    if (m_process.state() != QProcess::Running) {
        m_error = QStringLiteral("zvsim is not running");
        return {};
    }
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(timeoutMs);
    const QByteArray answer = readLine(timeoutMs);
    // An empty answer and an ERROR answer both set m_error. The answer is still returned so
    // callers can compare it.
    if (answer.isEmpty())
        m_error = QStringLiteral("no answer to \"%1\"").arg(line);
    else if (answer.startsWith("ERROR"))
        m_error = QString::fromUtf8(answer);
    return QString::fromUtf8(answer);
}

bool ZvSimProcess::switchTo(const char* name, bool on)
{
    const QString line = QStringLiteral("%1 %2").arg(QLatin1String(name), on ? QStringLiteral("on") : QStringLiteral("off"));
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::setDelay(int ms)
{
    const QString line = QStringLiteral("delay %1").arg(ms);
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::setError(bool on) { return switchTo("error", on); }
bool ZvSimProcess::setNonNumeric(bool on) { return switchTo("nonnumeric", on); }
bool ZvSimProcess::setSilent(bool on) { return switchTo("silent", on); }

bool ZvSimProcess::setDropAfter(int commands)
{
    const QString line = QStringLiteral("dropafter %1").arg(commands);
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::queueReply(const QByteArray& text)
{
    const QByteArray line = "reply " + text;
    // The expected echo is trimmed. So text "hi " expects "OK reply hi".
    return control(QString::fromUtf8(line)) == QString::fromUtf8(("OK " + line).trimmed());
}

int ZvSimProcess::drop()
{
    const QString answer = control(QStringLiteral("drop"));
    if (!answer.startsWith(QStringLiteral("OK drop ")))
        return -1;
    bool ok = false;
    // Eight characters is the length of "OK drop ". The rest is the count, or -1 when it is
    // missing or not a number.
    const int n = answer.mid(8).toInt(&ok);
    return ok ? n : -1;
}

QString ZvSimProcess::state()
{
    const QString answer = control(QStringLiteral("state"));
    return answer.startsWith(QStringLiteral("STATE ")) ? answer.mid(6) : QString();
}

QByteArray ZvSimProcess::recorded()
{
    const QString answer = control(QStringLiteral("recorded"));
    if (!answer.startsWith(QStringLiteral("RECORDED")))
        return {};
    // The part after "RECORDED" is hex text, which is turned back into bytes.
    return QByteArray::fromHex(answer.mid(8).trimmed().toLatin1());
}

bool ZvSimProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    // Closing its stdin ends it as "quit" would, and also works while it is busy.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(timeoutMs)) {
        m_error = QStringLiteral("zvsim did not stop; killed");
        m_process.kill();
        m_process.waitForFinished(timeoutMs);
        // A child that had to be killed always counts as a failed stop.
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}
