#include "amplifier/tzv.h"
#include "core/boundedtext.h"
#include "core/exceptiontext.h"

#include "amplifier/ezverror.h"
#include "amplifier/tzvcfg.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"

#include <QScopeGuard>

#include <cctype>

ZR_REGISTER(tZV, "amplifier")
{
    c.prop("LastState", &tZV::getLastState);
    c.prop("onStateChange", &tZV::onStateChange);
    c.prop("model", &tZV::model);
    c.prop("mac", &tZV::mac);
    c.prop("error", &tZV::error);
    c.prop("onerror", &tZV::onerror);
    c.prop("LastStateXML", &tZV::LastStateXML);
}

namespace {

tZV* g_zv = nullptr;

// Replies are ASCII; a byte outside it shows as "?" rather than as a guess at its meaning.
QString asciiText(const QByteArray& bytes)
{
    QString text(bytes.size(), u'?');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (uchar(bytes[i]) < 0x80)
            text[i] = QChar(uchar(bytes[i]));
    return text;
}

// For the log: printable ASCII as it is, every other byte as \xHH, so a NUL or 0xFF in a reply
// is seen rather than cutting the text short.
QString visible(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const uchar b = uchar(c);
        if (b >= 0x20 && b < 0x7F && b != '\\')
            text += QChar(b);
        else
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Whether the text starts as "-v." does. Looked at for every line of a talkative amplifier:
// nothing is allocated.
bool startsWithPrefix(const QByteArray& text)
{
    return text.size() >= 3 && text[0] == '-' && std::isalpha(uchar(text[1])) && text[2] == '.';
}

// "-v." for "-v.?" and "-v.40", in lower case; empty for a command that has no such prefix.
QByteArray replyPrefix(const QByteArray& command)
{
    return startsWithPrefix(command) ? command.left(3).toLower() : QByteArray();
}

bool carriesPrefix(const QByteArray& line, const QByteArray& prefix)
{
    return line.size() >= prefix.size() && qstrnicmp(line.constData(), prefix.size(), prefix.constData()) == 0;
}

bool isRefusal(const QByteArray& line)
{
    return line.startsWith("e.");
}

// A line that names no command at all ("38"): the amplifier answered without the prefix.
bool isBareReply(const QByteArray& line)
{
    return !line.isEmpty() && !startsWithPrefix(line) && !isRefusal(line);
}

// An optional sign and 1..kMaxDigits digits, nothing else.
bool plainNumber(const QByteArray& value)
{
    qsizetype i = value.startsWith('-') || value.startsWith('+') ? 1 : 0;
    const qsizetype digits = value.size() - i;
    if (digits < 1 || digits > tZV::kMaxDigits)
        return false;
    for (; i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9')
            return false;
    return true;
}

} // namespace

void tZV::Work()
{
    inherited::Work();
}

int tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;

void tZV::init()
{
    inherited::init();
    telnet = std::make_unique<TcpLineClient>();
    LastState.reset(newObject<tZVStatus>());

    const tZVCFG* settings = cfg();
    if (!settings)
        throw EZVError("the amplifier settings are not loaded");
    telnet->setHost(settings->host);
    telnet->setPort(settings->port);

    telnet->onStatus = [this](const QString& text) { vyrn().Send(QStringLiteral("Status"), QVariant(text)); };
    telnet->onConnected = [this] { vyrn().Send(QVariant(QStringLiteral("COnnected"))); };
    // Counted, and logged once per command by exchange(): a record per read would let a
    // talkative amplifier flood the log (and spend the reply's time on logging).
    telnet->onWork = [this](TcpLineClient::WorkMode mode, qint64 bytes) {
        Traffic& t = mode == TcpLineClient::WorkMode::Read ? m_received : m_sent;
        t.bytes += bytes;
        ++t.chunks;
    };

    telnet->connectTimeoutMs = kConnectTimeoutMs;
    telnet->connect();
}

void tZV::failed(const QString& message)
{
    error = message;
    if (onerror.assigned())
        onerror(this);
}

void tZV::remake(bool& remade, const QString& command)
{
    if (remade)
        throw EZVError("not connected");
    remade = true;
    vyrn().Send(QStringLiteral("reconnect"),
                QVariant(QStringLiteral("the connection was closed; made again for ") + command), xWarn);
    telnet->connect();
}

std::optional<QByteArray> tZV::exchange(const QString& command)
{
    if (!telnet)
        throw EZVError("not connected");
    const QByteArray bytes = command.toUtf8();
    const QByteArray prefix = replyPrefix(bytes);
    bool remade = false;
    m_sent = {};
    m_received = {};
    const auto logWork = qScopeGuard([&] {
        if (m_sent.chunks > 0 || m_received.chunks > 0)
            vyrn().Send(QStringLiteral("Work"),
                        QVariant(QStringLiteral("%1: %2 bytes sent, %3 bytes received in %4 reads")
                                     .arg(command)
                                     .arg(m_sent.bytes)
                                     .arg(m_received.bytes)
                                     .arg(m_received.chunks)));
    });
    if (!telnet->connected())
        remake(remade, command);

    // A reply that came too late for an earlier command, or lines the amplifier sent unasked:
    // none of it answers this command.
    qsizetype total = 0;
    const QByteArray stale = telnet->discardInput(QDeadlineTimer(replyTimeoutMs), &total);
    if (total > 0)
        vyrn().Send(QStringLiteral("dropped before ") + command,
                    QVariant(QStringLiteral("%1 bytes: %2").arg(total).arg(boundedText(visible(stale)))), xWarn);
    if (!telnet->connected())
        remake(remade, command);

    try {
        telnet->writeLine(bytes);
    } catch (const EZVConnectionClosed&) {
        // Closed before anything went out: the command is sent again on a new connection.
        remake(remade, command);
        telnet->writeLine(bytes);
    }

    // Lines for other commands are logged once the wait is over, in one record: logging each
    // of a flood on its own would eat into the reply's time.
    int others = 0;
    QByteArray otherLines;
    const auto logOthers = qScopeGuard([&] {
        if (others > 0)
            vyrn().Send(QStringLiteral("dropped while waiting for ") + command,
                        QVariant(QStringLiteral("%1 lines: %2").arg(others).arg(boundedText(visible(otherLines)))),
                        xWarn);
    });
    QDeadlineTimer deadline(replyTimeoutMs);
    for (;;) {
        std::optional<QByteArray> line;
        try {
            line = telnet->readLine(deadline);
        } catch (const EZVConnectionClosed&) {
            // Closed as the command went out (the amplifier drops a connection after so many
            // commands, or when idle). Every command sets or asks an absolute value, so sending
            // it once more on a new connection cannot do it twice over.
            remake(remade, command);
            telnet->writeLine(bytes);
            deadline = QDeadlineTimer(replyTimeoutMs);
            continue;
        }
        if (!line || prefix.isEmpty() || carriesPrefix(*line, prefix) || isRefusal(*line) || isBareReply(*line))
            return line;
        ++others;
        if (otherLines.size() < TcpLineClient::kMaxLine)
            otherLines += *line + '\r';
    }
}

bool tZV::doCmd(const QString& s, QString& r)
{
    r.clear();
    try {
        const std::optional<QByteArray> line = exchange(s);
        if (!line)
            throw EZVError(QStringLiteral("no reply to %1 within %2 ms").arg(s).arg(replyTimeoutMs).toStdString());
        vyrn().Send(QStringLiteral("CMD: ") + s, QVariant(visible(*line)));
        if (isRefusal(*line)) {
            r = visible(*line);
            return false;
        }
        const QByteArray prefix = replyPrefix(s.toUtf8());
        const QByteArray value = carriesPrefix(*line, prefix) ? line->mid(prefix.size()) : *line;
        if (!plainNumber(value))
            throw EZVError(QStringLiteral("the reply to %1 is malformed: \"%2\"").arg(s, visible(*line)).toStdString());
        r = QString::fromLatin1(value);
        return true;
    } catch (const std::exception&) {
        const QString message = currentExceptionText();
        vyrn().error(QStringLiteral("CMD: ") + s, QVariant(message));
        failed(message);
        return false;
    }
}

bool tZV::SetPower(bool aON)
{
    QString r;
    return doCmd(aON ? QStringLiteral("-p.1") : QStringLiteral("-p.0"), r);
}

bool tZV::SetMute(bool aDoMute)
{
    QString r;
    return doCmd(aDoMute ? QStringLiteral("-m.1") : QStringLiteral("-m.0"), r);
}

bool tZV::SetVolume(int aval)
{
    return SetVolume(QString::number(aval));
}

bool tZV::SetVolume(const QString& aval)
{
    QString r;
    return doCmd(QStringLiteral("-v.") + aval, r);
}

bool tZV::SetInput(const QString& aval)
{
    const tZVCFG* settings = cfg();
    const int index = settings ? settings->inputList.IndexOf(aval) : -1;
    if (index < 0)
        return false;
    QString r;
    return doCmd(QStringLiteral("-i.") + QString::number(index), r);
}

QString tZV::status()
{
    unsigned answered = tZVStatus::NoField;
    QString r;
    // Once the connection could not be made again, the other queries are not sent: each would
    // wait out a connect limit of its own on an amplifier that is gone.
    const auto ask = [this, &r](const char* command) {
        return telnet->connected() ? doCmd(QLatin1String(command), r) : false;
    };
    if (doCmd(QStringLiteral("-v.?"), r)) {
        LastState->MasterVolume = r.toInt();
        LastState->VolumeDisplay = r;
        answered |= tZVStatus::VolumeField;
    }
    if (ask("-i.?")) {
        LastState->Input = r.toInt();
        // The amplifier counts its inputs from 2.
        const tZVCFG* settings = cfg();
        const qsizetype index = qsizetype(LastState->Input) - 2;
        if (settings && index >= 0 && index < settings->inputList.list.size())
            LastState->InputDisplay = settings->inputList.list.at(index);
        else
            LastState->InputDisplay = r;
        answered |= tZVStatus::InputField;
    }
    if (ask("-m.?")) {
        LastState->Mute = r == QLatin1String("1");
        answered |= tZVStatus::MuteField;
    }
    if (ask("-p.?")) {
        LastState->power = r == QLatin1String("1");
        answered |= tZVStatus::PowerField;
    }

    // Nothing read is nothing known: the record's zeros are no amplifier's state.
    if (answered == tZVStatus::NoField) {
        const QString message = QStringLiteral("the amplifier answered none of the state queries (%1)").arg(error);
        vyrn().error(QStringLiteral("STATUS"), QVariant(message));
        throw EZVNotAnswering(message.toStdString());
    }

    LastState->answered = answered;
    LastState->updated = nowTDateTime();
    vyrn().Send(QStringLiteral("STATUS"), LastState.get());
    onStateChange(LastState.get());

    // One more power query; its reply is only logged.
    const std::optional<QByteArray> line = exchange(QStringLiteral("-p.?"));
    vyrn().Send(QStringLiteral("vol"), QVariant(line ? visible(*line) : QString()));
    return {};
}

QString tZV::Doinfo()
{
    model = QStringLiteral("Zelvoo Z905");
    mac = cfg() ? cfg()->host : QString();
    return {};
}

void tZV::da(TObject* Sender, const QByteArray& Buffer)
{
    vyrn().Send(QVariant(QStringLiteral("DA")));
    vyrn().Send(QStringLiteral("DA"), QVariant(asciiText(Buffer)));
}

tZV* ZV()
{
    return g_zv;
}

tZV& createZV()
{
    if (!g_zv)
        g_zv = newObject<tZV>();
    return *g_zv;
}

void destroyZV()
{
    delete std::exchange(g_zv, nullptr);
}
