#include "amplifier/tzv.h"

#include "amplifier/ezverror.h"
#include "amplifier/tzvcfg.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"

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

// Decimal only, with an optional sign: no blanks, no hexadecimal, nothing after the digits.
int wholeNumber(const QString& reply, const QString& command)
{
    bool ok = false;
    const int n = reply.toInt(&ok, 10);
    const bool plain = !reply.isEmpty() && reply.back().isDigit() && (reply.front().isDigit() || reply.front() == u'-' || reply.front() == u'+');
    if (!ok || !plain)
        throw EZVConvertError(QStringLiteral("the reply to %1 is not a whole number: \"%2\"").arg(command, reply).toStdString());
    return n;
}
} // namespace

void tZV::Work()
{
    inherited::Work();
}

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
    telnet->onWork = [this](TcpLineClient::WorkMode, qint64 bytes) {
        vyrn().Send(QStringLiteral("Work"), QVariant(bytes));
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

bool tZV::doCmd(const QString& s, QString& r)
{
    r.clear();
    try {
        if (!telnet)
            throw EZVError("not connected");
        const QByteArray stale = telnet->discardInput();
        if (!stale.isEmpty())
            vyrn().Send(QStringLiteral("dropped before ") + s, QVariant(asciiText(stale)));
        telnet->writeLine(s.toUtf8());
        const std::optional<QByteArray> line = telnet->readLine(kReplyTimeoutMs);
        // Not an empty success: an empty reply would read as mute off or power off.
        if (!line)
            throw EZVError(QStringLiteral("no reply to %1 within %2 ms").arg(s).arg(kReplyTimeoutMs).toStdString());
        r = asciiText(*line);
        vyrn().Send(QStringLiteral("CMD: ") + s, QVariant(r));
        for (const QLatin1String prefix : {QLatin1String("-v."), QLatin1String("-i."), QLatin1String("-p."), QLatin1String("-m.")}) {
            const qsizetype at = r.indexOf(prefix, 0, Qt::CaseInsensitive);
            if (at >= 0)
                r.remove(at, prefix.size());
        }
        return !r.contains(QLatin1String("e."));
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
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
    QString r;
    if (doCmd(QStringLiteral("-v.?"), r)) {
        LastState->MasterVolume = wholeNumber(r, QStringLiteral("-v.?"));
        LastState->VolumeDisplay = r;
    }
    if (doCmd(QStringLiteral("-i.?"), r)) {
        LastState->Input = wholeNumber(r, QStringLiteral("-i.?"));
        // The amplifier counts its inputs from 2.
        const tZVCFG* settings = cfg();
        const qsizetype index = qsizetype(LastState->Input) - 2;
        if (settings && index >= 0 && index < settings->inputList.list.size())
            LastState->InputDisplay = settings->inputList.list.at(index);
        else
            LastState->InputDisplay = r;
    }
    if (doCmd(QStringLiteral("-m.?"), r))
        LastState->Mute = r == QLatin1String("1");
    if (doCmd(QStringLiteral("-p.?"), r))
        LastState->power = r == QLatin1String("1");

    LastState->updated = nowTDateTime();
    vyrn().Send(QStringLiteral("STATUS"), LastState.get());
    onStateChange(LastState.get());

    // One more power query, straight on the wire; its reply is only logged.
    if (!telnet)
        throw EZVError("not connected");
    telnet->discardInput();
    telnet->writeLine(QByteArrayLiteral("-p.?"));
    const std::optional<QByteArray> line = telnet->readLine(kReplyTimeoutMs);
    vyrn().Send(QStringLiteral("vol"), QVariant(line ? asciiText(*line) : QString()));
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
