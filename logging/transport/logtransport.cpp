/*
 * Sends log records through the installed transport, or through the never-freed local one when
 * none is installed. Every Send form builds a TLogRecord and ends in Send(TLogRecord), which makes
 * the connection on the first record, moves it to the broker Connect last set, fills an empty
 * service, then calls deliver and the sent-record event. One mutex, m_lock, guards the connection,
 * broker, service and both events, and handlers and connection calls that may wait run after it is
 * let go. The TxLogLevel forms drop records below the level and return the empty record.
 */
#include "logging/transport/logtransport.h"

#include "logging/transport/localtransport.h"
#include "core/reflection/reflect.h"
#include "core/reflection/classinfo.h"
#include "core/reflection/object.h"
#include "core/reflection/strings.h"
#include "logging/transport/logconnection.h"

#include <QLocale>

#include <optional>

namespace {
// The installed transport, or null for the local one; setLogTransport stores it and nothing here
// frees it.
std::atomic<TLogTransport*> g_transport {nullptr};

TLogTransport& localTransport()
{
    // Never freed: loggers on other threads may still send while the process ends.
    static TLogTransport* t = new TLocalLogTransport;
    return *t;
}

// Guards the info text that SetLoggerInfoStr sets and LoggerInfoStr reads; CloudLog's connections
// fetch it through a hook.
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

// Until Connect replaces them, the broker is this local address and the service the default one,
// which Send puts into records that name none.
TLogTransport::TLogTransport() : m_broker(QStringLiteral("tcp://127.0.0.1:7337")), m_service(defaultLogService())
{}

TLogTransport::~TLogTransport() = default;

// Runs inside Send while m_lock is held, so neither this nor an override may call the accessors
// that take that lock; a network transport returns its own connection here.
std::shared_ptr<TLogConnection> TLogTransport::newConnection()
{
    return std::shared_ptr<TLogConnection>(newObject<TLogConnection>());
}

TLogRecord TLogTransport::Send(TLogRecord record)
{
    // One look at the shared state per record: the connection (made by the first record), the
    // broker it should be at, the transport's service and the sent-record event.
    std::shared_ptr<TLogConnection> c;
    bool made = false;
    bool move = false;
    QString moveTo;
    TLogSendEvent sent;
    {
        std::lock_guard lock(m_lock);
        if (!m_connection) {
            m_connection = newConnection();
            // Left empty, so the broker check below always moves a new connection to the broker in
            // force.
            m_connectionBroker = QString();
            made = true;
        }
        c = m_connection;
        // Connect changes m_broker without touching the connection; the next record sees the
        // difference and moves it.
        if (made || m_connectionBroker != m_broker) {
            move = true;
            moveTo = m_broker;
        }
        // A record that names no service takes the transport's, read under the same lock as the
        // broker.
        if (record.Service.isEmpty())
            record.Service = m_service;
        // Copied under the lock and called after deliver, outside it.
        sent = m_onSend;
    }
    // onLoggerCreate takes m_lock itself, so it is read only after the block above has let the
    // lock go; the handler gets a null sender and the new connection.
    if (made) {
        const TLoggerCreateEvent h = onLoggerCreate();
        if (h.assigned())
            h(nullptr, c.get());
    }
    if (move) {
        // The record goes to the broker in force: the connection moves first (a no-op when it
        // is there already), outside the lock, since moving may wait. A new connection has no
        // earlier broker to leave, and its queue holds the record until it has connected.
        if (made)
            c->StartAt(moveTo);
        else
            c->SetBroker(moveTo);
        // Only the connection still in place is marked as moved: if a Disconnect has put it aside
        // meanwhile, the replacement must still be moved by its own first record.
        std::lock_guard lock(m_lock);
        if (m_connection == c)
            m_connectionBroker = moveTo;
    }
    // Set for every record that reaches deliver, so a returned record is empty only when it was
    // dropped before this point.
    record.Made = true;
    deliver(*c, record);
    if (sent.assigned())
        sent(record.MessageText, record.Level, record.Service, record.DataFormat, record.Data);
    return record;
}

// Unlike the TxLogLevel forms, this loose-argument form applies no level filter.
TLogRecord TLogTransport::Send(const QString& msg, int level, const QString& service, int dataFormat,
                               const QByteArray& data, const QString& logClass, const QByteArray& msgData)
{
    return Send(logRecordOf(service, msg, level, dataFormat, data, logClass, msgData));
}

// The base hands the record to the connection; CloudLog also keeps the text when vyrnLogMem is on,
// and the local transport drops it.
void TLogTransport::deliver(TLogConnection& connection, const TLogRecord& record)
{
    connection.deliver(record);
}

TLogRecord TLogTransport::Send(const QString& msg, const TObject* obj, TMemberVisibility minVisibility, int maxNesting,
                               int level, const QString& service, const QString& logClass, const QByteArray& msgData)
{
    // The level is compared as an int with m_level before objectData runs, so a dropped record
    // costs no serialising.
    if (!obj || level < m_level.load())
        return TLogRecord();
    return Send(TLogRecord {.MessageText = msg,
                            .Level = level,
                            .Service = service,
                            .DataFormat = dfObjectJson,
                            .Data = objectData(obj, minVisibility, maxNesting),
                            .LogClass = logClass,
                            .MessageData = msgData});
}

// Without an override an object record carries no data, only its text and format.
QByteArray TLogTransport::objectData(const TObject*, TMemberVisibility, int)
{
    return QByteArray();
}

namespace {

// One specifier of a format: %[index:][-][width][.precision]type.
struct FormatSpec {
    // left pads on the right; width 0 means no padding; precision -1 means none was given, so the
    // type's default applies.
    bool left = false;
    int width = 0;
    int precision = -1;
};

// Reads a specifier's index, flag, width and precision from fmt[*i] on, leaving *i at its type;
// an index moves *next, and a "*" takes the next argument. False, with the reason, when the
// format ends inside it or a "*" finds no integer.
bool readFormatSpec(const QString& fmt, qsizetype* i, const QVariantList& args, int* next, FormatSpec* spec,
                    QString* why)
{
    // Consumes the next argument for a "*"; fails when none is left or it is not an integer.
    const auto takeInt = [&](int* v) {
        if (*next >= args.size())
            return false;
        bool ok = false;
        *v = args[(*next)++].toInt(&ok);
        return ok;
    };
    // index "N:" (a number followed by a colon), flags, width, precision
    qsizetype j = *i;
    // Digits count as an index only when a colon follows: "%1:5d" reads index 1 and width 5, while
    // in "%5d" the scan stops at "d", *i stays put and the digits are read below as the width.
    while (j < fmt.size() && fmt[j].isDigit())
        ++j;
    // An index moves next for this and the following specifiers: in "%1:s %s" they take arguments
    // 1 and 2.
    if (j > *i && j < fmt.size() && fmt[j] == u':') {
        *next = fmt.mid(*i, j - *i).toInt();
        *i = j + 1;
    }
    if (*i < fmt.size() && fmt[*i] == u'-') {
        spec->left = true;
        ++*i;
    }
    // A "*" width consumes an argument ahead of the value: "%*d" with (5, 42) gives "   42".
    if (*i < fmt.size() && fmt[*i] == u'*') {
        if (!takeInt(&spec->width)) {
            *why = QStringLiteral("no integer for the width");
            return false;
        }
        ++*i;
    } else {
        while (*i < fmt.size() && fmt[*i].isDigit())
            spec->width = spec->width * 10 + fmt[(*i)++].digitValue();
    }
    if (*i < fmt.size() && fmt[*i] == u'.') {
        ++*i;
        // A dot with no digits after it means precision 0.
        spec->precision = 0;
        if (*i < fmt.size() && fmt[*i] == u'*') {
            if (!takeInt(&spec->precision)) {
                *why = QStringLiteral("no integer for the precision");
                return false;
            }
            ++*i;
        } else {
            while (*i < fmt.size() && fmt[*i].isDigit())
                spec->precision = spec->precision * 10 + fmt[(*i)++].digitValue();
        }
    }
    // On success *i is at the type character; the caller checks that it is a known one.
    if (*i >= fmt.size()) {
        *why = QStringLiteral("the format ends inside a specifier");
        return false;
    }
    return true;
}

// One argument as a known type (lower case) writes it, before width; nothing when it does not
// fit the type.
std::optional<QString> formatArgument(const QVariant& a, QChar type, int precision, const QLocale& us)
{
    bool ok = true;
    QString text;
    switch (type.unicode()) {
    case u'd':
    case u'u':
    case u'x': {
        const qint64 v = a.toLongLong(&ok);
        // A double is refused even when whole, so 3.0 does not fit "%d".
        if (ok && a.metaType().id() == QMetaType::Double)
            ok = false; // an integer format wants an integer
        if (type == u'u' && v < 0)
            ok = false;
        // Digits are written without the sign so that precision pads between sign and digits:
        // "%.4d" of -42 gives "-0042".
        text = type == u'x' ? QString::number(v, 16).toUpper() : QString::number(qAbs(v));
        if (precision > 0)
            text = text.rightJustified(precision, u'0');
        if (type == u'd' && v < 0)
            text.prepend(u'-');
        break;
    }
    case u'f':
    case u'e':
    case u'g':
    case u'n': {
        const double v = a.toDouble(&ok);
        if (type == u'f')
            text = us.toString(v, 'f', precision < 0 ? 2 : precision);
        else if (type == u'e')
            text = us.toString(v, 'E', precision < 0 ? 15 : precision);
        else if (type == u'g')
            text = us.toString(v, 'g', precision < 0 ? 15 : precision);
        else
            text = us.toString(v, 'f', precision < 0 ? 2 : precision);
        // Only "n" keeps the thousands separators: 1234.5 gives "1,234.50" with "%n" and "1234.50"
        // with "%f".
        if (type != u'n')
            text.remove(us.groupSeparator());
        break;
    }
    case u's':
        ok = a.canConvert<QString>();
        text = a.toString();
        if (precision >= 0)
            text.truncate(precision);
        break;
    default:
        // formatWith has refused any other type before calling here.
        Q_UNREACHABLE();
    }
    if (!ok)
        return std::nullopt;
    return text;
}

// A format with its arguments in the US number format: %[index:][-][width][.precision]type
// with the types d, u, x, s, f, e, g, n and %%. Width and precision may be "*" (taken from the
// arguments). %f, %e and %n have 2, 15 and 2 places unless told; %g 15 significant digits.
std::optional<QString> formatWith(const QString& fmt, const QVariantList& args, QString* why)
{
    // A fixed locale, so the decimal point and separators do not follow the system's settings.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        if (++i >= fmt.size()) {
            *why = QStringLiteral("the format ends in %");
            return std::nullopt;
        }
        if (fmt[i] == u'%') {
            out += u'%';
            continue;
        }
        FormatSpec spec;
        // Leaves i on the type character; the loop's ++i then steps past it.
        if (!readFormatSpec(fmt, &i, args, &next, &spec, why))
            return std::nullopt;
        // The type is matched in lower case, so "%D" works as "%d"; messages show it as written.
        const QChar type = fmt[i].toLower();
        if (next >= args.size()) {
            *why = QStringLiteral("no argument %1").arg(next);
            return std::nullopt;
        }
        const QVariant& a = args[next++];
        if (!QStringView(u"duxfegns").contains(type)) {
            *why = QStringLiteral("unknown format type %1").arg(fmt[i]);
            return std::nullopt;
        }
        const std::optional<QString> text = formatArgument(a, type, spec.precision, us);
        // The first arg fills %1 and the second fills %2 after the literal %, giving for example
        // "argument 0 does not fit %d".
        if (!text) {
            *why = QStringLiteral("argument %1 does not fit %%2").arg(next - 1).arg(fmt[i]);
            return std::nullopt;
        }
        // Width pads with spaces and never cuts: "%-5d" of 42 gives "42   ", and "%1d" of 42 gives
        // "42".
        out += spec.left ? text->leftJustified(spec.width) : text->rightJustified(spec.width);
    }
    return out;
}

// Names a method by its object: for an object of class TFoo whose Name reads "a", Run becomes
// "TFoo(a).Run"; with no Name getter it is "TFoo.Run"; with no object, the method name alone.
QString methodText(const TObject* instance, const QString& methodName)
{
    if (!instance)
        return methodName;
    const QString cls = instance->ClassName();
    if (const PropInfo* p = instance->classInfo().property(u"Name", true); p && p->hasGetter()) {
        try {
            return cls + u'(' + p->get(instance).toString() + QStringLiteral(").") + methodName;
        } catch (...) {
            // an unreadable name: named by its class only
        }
    }
    return cls + u'.' + methodName;
}

} // namespace

// The level filter comes first; a dropped message returns the empty record, so callers can tell
// that nothing was sent.
TLogRecord TLogTransport::Send(const QString& msg, TxLogLevel level, const QString& service, const QString& logClass,
                               const QByteArray& msgData)
{
    if (!passes(level))
        return TLogRecord();
    return Send(TLogRecord {
        .MessageText = msg, .Level = int(level), .Service = service, .LogClass = logClass, .MessageData = msgData});
}

TLogRecord TLogTransport::Send(const QString& fmt, const QVariantList& args, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    if (!passes(level))
        return TLogRecord();
    QString why;
    const std::optional<QString> text = formatWith(fmt, args, &why);
    // A format that fails is still sent, as the raw format with the reason: "%d" with no arguments
    // sends "%d (format error: no argument 0)".
    return Send(text ? *text : fmt + QStringLiteral(" (format error: ") + why + u')', level, service, logClass,
                msgData);
}

// The value forms send "msg = value" as plain text: ("count", 3) sends "count = 3", through the
// int form and then the qint64 form.
TLogRecord TLogTransport::Send(const QString& msg, const QString& value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    return Send(msg + QStringLiteral(" = ") + value, level, service, logClass, msgData);
}

TLogRecord TLogTransport::Send(const QString& msg, const char* value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    return Send(msg, QString::fromUtf8(value), level, service, logClass, msgData);
}

TLogRecord TLogTransport::Send(const QString& msg, qint64 value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    return Send(msg, QString::number(value), level, service, logClass, msgData);
}

TLogRecord TLogTransport::Send(const QString& msg, int value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    return Send(msg, qint64(value), level, service, logClass, msgData);
}

TLogRecord TLogTransport::Send(const QString& msg, bool value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    return Send(msg, value ? QStringLiteral("True") : QStringLiteral("False"), level, service, logClass, msgData);
}

TLogRecord TLogTransport::Send(const QString& msg, double value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    // Fifteen significant digits: 0.1 gives "0.1" rather than a 17-digit tail.
    return Send(msg, QString::number(value, 'g', 15), level, service, logClass, msgData);
}

TLogRecord TLogTransport::Send(const QString& msg, const QStringList& value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    if (!passes(level))
        return TLogRecord();
    // The list travels as comma text in Data, UTF-8 under dfCommaText; the message text stays as
    // given.
    TStringList sl;
    sl.list = value;
    return Send(TLogRecord {.MessageText = msg,
                            .Level = int(level),
                            .Service = service,
                            .DataFormat = dfCommaText,
                            .Data = sl.CommaText().toUtf8(),
                            .LogClass = logClass,
                            .MessageData = msgData});
}

TLogRecord TLogTransport::Send(const QString& msg, const QByteArray& value, TxLogLevel level, const QString& service,
                               const QString& logClass, const QByteArray& msgData)
{
    if (!passes(level))
        return TLogRecord();
    return Send(TLogRecord {.MessageText = msg,
                            .Level = int(level),
                            .Service = service,
                            .DataFormat = dfBytes,
                            .Data = value,
                            .LogClass = logClass,
                            .MessageData = msgData});
}

TLogRecord TLogTransport::Send(const QString& msg, const void* address, qsizetype size, TxLogLevel level,
                               const QString& service, const QString& logClass, const QByteArray& msgData)
{
    // No bytes at all gives the empty record before the level is checked; otherwise the bytes are
    // copied and the QByteArray form filters by level.
    if (!address || size <= 0)
        return TLogRecord();
    return Send(msg, QByteArray(static_cast<const char*>(address), size), level, service, logClass, msgData);
}

// The method forms pass no level check: entering and leaving are sent at their own fixed levels
// whatever the filter.
TLogRecord TLogTransport::EnterMethod(const QString& methodName, const QString& service)
{
    return Send(TLogRecord {.MessageText = methodName, .Level = kEnterMethodLevel, .Service = service});
}

TLogRecord TLogTransport::EnterMethod(const TObject* instance, const QString& methodName, const QString& service)
{
    return EnterMethod(methodText(instance, methodName), service);
}

TLogRecord TLogTransport::ExitMethod(const QString& methodName, const QString& service)
{
    return Send(TLogRecord {.MessageText = methodName, .Level = kExitMethodLevel, .Service = service});
}

TLogRecord TLogTransport::ExitMethod(const TObject* instance, const QString& methodName, const QString& service)
{
    return ExitMethod(methodText(instance, methodName), service);
}

// Only the settings change here; the "connected" record's Send then moves the current connection
// to the new broker, or makes one there.
void TLogTransport::Connect(const QString& broker, const QString& service)
{
    {
        std::lock_guard lock(m_lock);
        m_broker = broker;
        m_service = service;
    }
    // Sent at Error level with dfConnected through the record form, so no level filter drops it.
    Send(TLogRecord {.MessageText = QStringLiteral("connected"),
                     .Level = int(TxLogLevel::Error),
                     .Service = service,
                     .DataFormat = dfConnected});
}

void TLogTransport::Disconnect()
{
    // Ended after the lock is let go (declared before it): a connection sends what it holds
    // before it ends, which may take a while, and senders meanwhile go on with a new one.
    std::shared_ptr<TLogConnection> ending;
    std::lock_guard lock(m_lock);
    // The next Send makes a fresh connection, and onLoggerCreate runs again for it.
    ending.swap(m_connection);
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
        // Copied out so the virtual StateText runs outside the lock; the text is empty when there
        // is no connection.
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
    // Handlers are copied only to a transport that has none of its own, and not at all when the
    // same transport is installed again.
    if (&to != &from) {
        if (!to.onLoggerCreate().assigned())
            to.setOnLoggerCreate(from.onLoggerCreate());
        if (!to.onSend().assigned())
            to.setOnSend(from.onSend());
    }
    // Only the pointer changes: the previous transport is neither freed nor disconnected here, and
    // null goes back to the local one.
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
