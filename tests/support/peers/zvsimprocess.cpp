/*
 * Runs the amplifier simulator as a child process and drives it over its stdin/stdout control
 * channel. start() launches it on port 0 and reads its first line to learn the port. control()
 * then sends one command line and waits for one answer line. Most setters build a command and
 * succeed only when the answer echoes it as "OK <command>". Failures leave a text in m_error;
 * stop(), also run by the destructor, ends the child.
 */
#include "tests/support/peers/zvsimprocess.h"

#include <QDeadlineTimer>

ZvSimProcess::~ZvSimProcess()
{
    stop();
}

QString ZvSimProcess::program()
{
    return PeerProcess::toolPath(QStringLiteral("zvsim/zvsim"));
}

bool ZvSimProcess::start(const QStringList& args, int timeoutMs)
{
    // Its verbose trace and complaints go to the test's own stderr, which it inherits.
    if (!m_peer.start(program(),
                      QStringList {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof")} +
                          args)) {
        m_error = m_peer.errorString();
        return false;
    }
    // The first line it prints must carry the port; anything else, or silence within timeoutMs,
    // fails the start.
    const QByteArray line = readLine(timeoutMs);
    const std::optional<quint16> port = PeerProcess::portLine(line);
    if (!port) {
        m_error = line.isEmpty() ? QStringLiteral("zvsim reported no port")
                                 : QStringLiteral("zvsim said: %1").arg(QString::fromUtf8(line));
        // Stops the child, so a failed start leaves no process behind.
        stop();
        return false;
    }
    m_port = *port;
    return true;
}

QByteArray ZvSimProcess::readLine(int timeoutMs)
{
    return m_peer.readLine(QDeadlineTimer(timeoutMs));
}

QString ZvSimProcess::control(const QString& line, int timeoutMs)
{
    if (!m_peer.isRunning()) {
        m_error = QStringLiteral("zvsim is not running");
        return {};
    }
    // Returns the answer even when it reports an error, so callers can compare it themselves;
    // m_error is set only for silence or an "ERROR" answer.
    m_peer.writeLine(line.toUtf8());
    const QByteArray answer = readLine(timeoutMs);
    if (answer.isEmpty())
        m_error = QStringLiteral("no answer to \"%1\"").arg(line);
    else if (answer.startsWith("ERROR"))
        m_error = QString::fromUtf8(answer);
    return QString::fromUtf8(answer);
}

bool ZvSimProcess::switchTo(const char* name, bool on)
{
    // For example, ("error", true) sends "error on" and expects "OK error on".
    const QString line =
        QStringLiteral("%1 %2").arg(QLatin1String(name), on ? QStringLiteral("on") : QStringLiteral("off"));
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::setDelay(int ms)
{
    const QString line = QStringLiteral("delay %1").arg(ms);
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::setError(bool on)
{
    return switchTo("error", on);
}
bool ZvSimProcess::setNonNumeric(bool on)
{
    return switchTo("nonnumeric", on);
}
bool ZvSimProcess::setSilent(bool on)
{
    return switchTo("silent", on);
}

bool ZvSimProcess::setDropAfter(int commands)
{
    const QString line = QStringLiteral("dropafter %1").arg(commands);
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::setTrickleMs(int ms)
{
    const QString line = QStringLiteral("trickle %1").arg(ms);
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::setLineEnd(const QString& end)
{
    const QString line = QStringLiteral("lineend ") + end;
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::setLineStart(const QString& start)
{
    const QString line = QStringLiteral("linestart ") + start;
    return control(line) == QStringLiteral("OK ") + line;
}

bool ZvSimProcess::queueRawReply(const QByteArray& bytes)
{
    const QString line = QStringLiteral("replyhex ") + QString::fromLatin1(bytes.toHex());
    // Empty bytes make the command end in a space; trimming makes the expected answer "OK
    // replyhex" without that space.
    return control(line) == (QStringLiteral("OK ") + line).trimmed();
}

bool ZvSimProcess::inject(const QByteArray& text)
{
    const QByteArray line = "inject " + text;
    return control(QString::fromUtf8(line)) == QString::fromUtf8("OK " + line);
}

bool ZvSimProcess::queueReply(const QByteArray& text)
{
    const QByteArray line = "reply " + text;
    // As in queueRawReply, an empty text is expected back as "OK reply" with no trailing space.
    return control(QString::fromUtf8(line)) == QString::fromUtf8(("OK " + line).trimmed());
}

int ZvSimProcess::drop()
{
    const QString answer = control(QStringLiteral("drop"));
    if (!answer.startsWith(QStringLiteral("OK drop ")))
        return -1;
    bool ok = false;
    // Skips the 8 characters of "OK drop ", so "OK drop 2" gives 2; a count that does not parse
    // gives -1.
    const int n = answer.mid(8).toInt(&ok);
    return ok ? n : -1;
}

QString ZvSimProcess::state()
{
    const QString answer = control(QStringLiteral("state"));
    // Drops the 6 characters of "STATE "; any other answer gives an empty string.
    return answer.startsWith(QStringLiteral("STATE ")) ? answer.mid(6) : QString();
}

QByteArray ZvSimProcess::recorded()
{
    const QString answer = control(QStringLiteral("recorded"));
    if (!answer.startsWith(QStringLiteral("RECORDED")))
        return {};
    // Skips "RECORDED" and its space, then decodes the hexadecimal, so "RECORDED 4142" gives "AB".
    return QByteArray::fromHex(answer.mid(8).trimmed().toLatin1());
}

bool ZvSimProcess::stop(int timeoutMs)
{
    // Closing its stdin ends it as "quit" would, and also works while it is busy.
    if (m_peer.stop(timeoutMs))
        return true;
    // Keeps the earlier error text when the peer reports none.
    if (!m_peer.errorString().isEmpty())
        m_error = m_peer.errorString();
    return false;
}
