#include "logging/transport/logtransport.h"

#include "logging/transport/localtransport.h"
#include "core/reflection/reflect.h"
#include "logging/transport/logconnection.h"

namespace {
std::atomic<TLogTransport*> g_transport {nullptr};

TLogTransport& localTransport()
{
    // Never freed: loggers on other threads may still send while the process ends.
    static TLogTransport* t = new TLocalLogTransport;
    return *t;
}

std::mutex& infoLock()
{
    static std::mutex m;
    return m;
}

QString& infoText()
{
    static QString s;
    return s;
}
} // namespace

TLogTransport::TLogTransport() : m_broker(QStringLiteral("tcp://127.0.0.1:7337")), m_service(QStringLiteral("Default"))
{}

TLogTransport::~TLogTransport() = default;

std::shared_ptr<TLogConnection> TLogTransport::newConnection()
{
    return std::shared_ptr<TLogConnection>(newObject<TLogConnection>());
}

std::shared_ptr<TLogConnection> TLogTransport::connection(bool* made)
{
    std::lock_guard lock(m_lock);
    *made = false;
    if (!m_connection) {
        m_connection = newConnection();
        *made = true;
    }
    return m_connection;
}

TLogRecord TLogTransport::Send(const QString& msg, int level, const QString& service, int dataFormat,
                               const QByteArray& data, const QString& logClass, const QByteArray& msgData)
{
    bool made = false;
    const std::shared_ptr<TLogConnection> c = connection(&made);
    if (made) {
        const TLoggerCreateEvent h = onLoggerCreate();
        if (h.assigned())
            h(nullptr, c.get());
    }
    QString brokerNow;
    QString serviceNow;
    {
        std::lock_guard lock(m_lock);
        brokerNow = m_broker;
        serviceNow = m_service;
    }
    if (c->Broker() != brokerNow)
        c->SetBroker(brokerNow);

    TLogRecord r;
    r.MessageText = msg;
    r.Level = level;
    r.Service = service.isEmpty() ? serviceNow : service;
    r.DataFormat = dataFormat;
    r.Data = data;
    r.LogClass = logClass;
    r.MessageData = msgData;
    r.Made = true;
    deliver(*c, r);

    const TLogSendEvent sent = onSend();
    if (sent.assigned())
        sent(r.MessageText, r.Level, r.Service, r.DataFormat, r.Data);
    return r;
}

TLogRecord TLogTransport::Send(const QString& msg, const TObject* obj, TMemberVisibility minVisibility, int maxNesting,
                               int level, const QString& service, const QString& logClass, const QByteArray& msgData)
{
    if (!obj || level < m_level.load())
        return TLogRecord();
    return Send(msg, level, service, dfObjectJson, objectData(obj, minVisibility, maxNesting), logClass, msgData);
}

QByteArray TLogTransport::objectData(const TObject*, TMemberVisibility, int)
{
    return QByteArray();
}

void TLogTransport::Connect(const QString& broker, const QString& service)
{
    {
        std::lock_guard lock(m_lock);
        m_broker = broker;
        m_service = service;
    }
    Send(QStringLiteral("connected"), int(TxLogLevel::Error), service, dfConnected, QByteArray(), QString(),
         QByteArray());
}

void TLogTransport::Disconnect()
{
    std::lock_guard lock(m_lock);
    m_connection.reset();
}

double TLogTransport::GetClientID() const
{
    std::lock_guard lock(m_lock);
    return m_connection ? m_connection->clientID() : 0.0;
}

bool TLogTransport::hasConnection() const
{
    std::lock_guard lock(m_lock);
    return bool(m_connection);
}

QString TLogTransport::StateText() const
{
    std::shared_ptr<TLogConnection> c;
    {
        std::lock_guard lock(m_lock);
        c = m_connection;
    }
    return c ? c->StateText() : QString();
}

QString TLogTransport::broker() const
{
    std::lock_guard lock(m_lock);
    return m_broker;
}

QString TLogTransport::service() const
{
    std::lock_guard lock(m_lock);
    return m_service;
}

void TLogTransport::setOnLoggerCreate(const TLoggerCreateEvent& h)
{
    std::lock_guard lock(m_lock);
    m_onLoggerCreate = h;
}

TLoggerCreateEvent TLogTransport::onLoggerCreate() const
{
    std::lock_guard lock(m_lock);
    return m_onLoggerCreate;
}

void TLogTransport::setOnSend(const TLogSendEvent& h)
{
    std::lock_guard lock(m_lock);
    m_onSend = h;
}

TLogSendEvent TLogTransport::onSend() const
{
    std::lock_guard lock(m_lock);
    return m_onSend;
}

TLogTransport& logTransport()
{
    TLogTransport* t = g_transport.load();
    return t ? *t : localTransport();
}

void setLogTransport(TLogTransport* t)
{
    // The class events follow the installed transport: loggers made before the swap (the
    // master among them) still receive the next connection's viewer commands.
    TLogTransport& from = logTransport();
    TLogTransport& to = t ? *t : localTransport();
    if (&to != &from) {
        if (!to.onLoggerCreate().assigned())
            to.setOnLoggerCreate(from.onLoggerCreate());
        if (!to.onSend().assigned())
            to.setOnSend(from.onSend());
    }
    g_transport.store(t);
}

QString LoggerInfoStr()
{
    std::lock_guard lock(infoLock());
    return infoText();
}

void SetLoggerInfoStr(const QString& s)
{
    std::lock_guard lock(infoLock());
    infoText() = s;
}

namespace {
std::mutex& keeperLock()
{
    static std::mutex m;
    return m;
}
std::shared_ptr<const TLogRecordKeeper>& keeper()
{
    static std::shared_ptr<const TLogRecordKeeper> k;
    return k;
}
} // namespace

void setLogRecordKeeper(TLogRecordKeeper k)
{
    auto made = k ? std::make_shared<const TLogRecordKeeper>(std::move(k)) : nullptr;
    std::lock_guard lock(keeperLock());
    keeper() = std::move(made);
}

void keepLogRecord(const QString& service, const QString& message, int level, int dataFormat, const QByteArray& data,
                   const QString& logClass, const QByteArray& messageData)
{
    std::shared_ptr<const TLogRecordKeeper> k;
    {
        std::lock_guard lock(keeperLock());
        k = keeper();
    }
    // Called outside the lock: keeping a record may log, which sends and comes back here.
    if (k)
        (*k)(service, message, level, dataFormat, data, logClass, messageData);
}
