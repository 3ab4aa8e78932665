/*
 * Implements tlogtest, a logger bound to one class entry of oLog(). Every record method goes
 * through record(), which checks the switches and has the shared transport build and send the
 * record only when its level passes. It then files errors in the class table, appends the record
 * to the kept list with listener calls, and counts it. The logger also hooks into the transport:
 * create() installs AfterLoggerCreate, and setting a sent listener installs gSent. The destructor
 * removes both hooks if they are still this logger's. The master logger, returned by flog(),
 * spreads its onAppLog and onEH handlers to every logger. Text state lives behind m_lock, and
 * switches and counters are atomic.
 */
#include "logging/frontend/tlogtest.h"

#include "core/exceptiontext.h"
#include "core/io/basefolder.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/tdatetime.h"
#include "logging/deviceinfo/devicefacts.h"
#include "logging/frontend/logcfg.h"
#include "logging/transport/logconnection.h"
#include "logging/frontend/msgwatch.h"
#include "logging/frontend/notice.h"
#include "logging/frontend/probes.h"
#include "logging/frontend/varianttostr.h"
#include "logging/frontend/vyrnmodule.h"
#include "logging/frontend/watch.h"
#include "logging/deviceinfo/tloginfo.h"
#include "logging/diagnostics.h"
#include "logging/transport/txcloudlogger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <mutex>

// Properties with a nullptr setter are published read-only; "OwnerClass" goes through
// setownerclass, so writing it binds the logger to a class entry.
ZR_REGISTER(tlogtest, "vyrn")
{
    c.prop("Enabled", &tlogtest::isEnabled, &tlogtest::setenabled);
    c.prop("OwnerClass", &tlogtest::OwnerClass, &tlogtest::setownerclass).attr(QStringLiteral("TW"));
    c.prop("ownerObject", &tlogtest::ownerObject, &tlogtest::setOwnerObject);
    c.prop("OwnerIndex", &tlogtest::OwnerIndex);
    c.prop("ownerName", &tlogtest::ownerName);
    c.prop("IPs", &tlogtest::IPs);
    c.prop("OnENabledChange", &tlogtest::OnENabledChange);
    c.prop("MyCFG", &tlogtest::MyCFG, &tlogtest::setmyCFG);
    c.prop("msgcount", &tlogtest::msgcount, nullptr);
    c.prop("KeepMessages", &tlogtest::KeepMessages, &tlogtest::SetKeepMessages);
    c.prop("onKeptMsg", &tlogtest::onKeptMsg, &tlogtest::setOnKeptMsg);
    c.prop("InfoStr", &tlogtest::getInfoStr, &tlogtest::setInfoStr);
    c.prop("noInfo", &tlogtest::noInfo, &tlogtest::setnoInfo);
    c.prop("server", &tlogtest::server, nullptr);
    c.prop("service", &tlogtest::service, nullptr);
    c.prop("LogURI", &tlogtest::LogURI, nullptr);
    c.prop("cpu", &tlogtest::getcpu, nullptr);
    c.prop("Dev", &tlogtest::Dev, &tlogtest::setDev);
    c.prop("isDev", &tlogtest::getisdev, nullptr);
    c.prop("Clientid", &tlogtest::Clientid, nullptr);
    c.prop("Connected", &tlogtest::Connected, nullptr);
    c.prop("State", &tlogtest::State, nullptr);
    c.prop("AppVer", &tlogtest::AppVer, nullptr);
    c.prop("logtoserver", &tlogtest::logtoserver, &tlogtest::setlogtoserver);
    c.prop("loglocal", &tlogtest::loglocal, &tlogtest::setloglocal);
    c.prop("logtodebug", &tlogtest::logtodebug, &tlogtest::setlogtodebug);
    c.prop("EnableST", &tlogtest::EnableST, &tlogtest::setEnableST);
    c.prop("EnableFullSTSend", &tlogtest::EnableFullSTSend, &tlogtest::setEnableFullSTSend);
    c.prop("watches", &tlogtest::watches, &tlogtest::setwatches);
    c.prop("onWatches", &tlogtest::onWatches, &tlogtest::setOnWatches);
    c.prop("EnableWatches", &tlogtest::EnableWatches, &tlogtest::SetEnableWatches);
    c.prop("onLogSent", &tlogtest::onLogSent, &tlogtest::setOnLogSent);
    c.prop("onLogSentSimples", &tlogtest::onLogSentSimples, &tlogtest::SetOnLogSentSimples);
    c.prop("onEH", &tlogtest::onEH, &tlogtest::setonEH);
    c.prop("onAppLog", &tlogtest::onAppLog, &tlogtest::SetOnAppLog);
}

namespace {
// Set while the sent-record listeners run on this thread: a record they cause (their own
// logging, or the error of a failing listener) does not call them again.
thread_local bool t_inSentListeners = false;

struct SentListenersGuard {
    // The flag is cleared on every exit from gSent's listener block, including one by exception.
    SentListenersGuard() { t_inSentListeners = true; }
    ~SentListenersGuard() { t_inSentListeners = false; }
};

void requestApplicationQuit()
{
    // Queued: the command arrives on the transport's thread, and the application must leave
    // its event loop on its own thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

// Levels 0, 2 and 3 get names; any other number, such as 1, gives an empty text.
QString levelText(int level)
{
    switch (level) {
    case 0:
        return QStringLiteral("Info");
    case 2:
        return QStringLiteral("Warning");
    case 3:
        return QStringLiteral("Error");
    default:
        return QString();
    }
}
} // namespace

// xNormal, and any value not listed, maps to FYI.
TxLogLevel toTxLogLevel(TLevel l)
{
    switch (l) {
    case TLevel::xError:
        return TxLogLevel::Error;
    case TLevel::xWarn:
        return TxLogLevel::Warning;
    case TLevel::xinfo:
        return TxLogLevel::Info;
    case TLevel::xNormal:
    default:
        return TxLogLevel::FYI;
    }
}

tlogtest::~tlogtest()
{
    // Unsubscribing uses a handler equal to the one SetEnableWatches subscribed: this logger and
    // the same method.
    TxLiveWatchesMessage::Unsubscribe(TxLiveWatchesMessage::Handler(this, &tlogtest::HandleLiveWatches));
    // The transport must not call a logger that is gone.
    TLogTransport& t = logTransport();
    // Only handlers that still point at this logger are cleared; one installed since by another
    // logger stays.
    if (t.onLoggerCreate() == TLoggerCreateEvent(this, &tlogtest::AfterLoggerCreate))
        t.setOnLoggerCreate(TLoggerCreateEvent());
    if (t.onSend() == TLogSendEvent(this, &tlogtest::gSent))
        t.setOnSend(TLogSendEvent());
    delete Notify;
}

void tlogtest::create()
{
    inherited::create();
    // Notify is owned by the logger and freed in its destructor.
    Notify = newObject<txNotify>(this);
    setenabled(m_initialEnabled);
    m_logtoserver.store(true);
    // Development machines: two computer names and an address (a documentation range).
    setDev({QStringLiteral("ZELVO-DEV1"), QStringLiteral("ZELVO-DEV2"), QStringLiteral("192.0.2.10")});
    m_enableST.store(true);
    m_enableFullSTSend.store(true);
    // The newest logger hands its text-command handler to the next connection object.
    logTransport().setOnLoggerCreate(TLoggerCreateEvent(this, &tlogtest::AfterLoggerCreate));
}

// ---- switches and binding ----------------------------------------------------------------

bool tlogtest::isEnabled() const
{
    // DISABLEVYRN overrides everything. Next, a bound entry's switch decides, so all loggers of
    // one class share it; the logger's own flag counts only while it is unbound.
    if (DISABLEVYRN.load())
        return false;
    if (tLogClassCFG* c = m_myCFG.load())
        return c->getenable();
    return m_enabled.load();
}

void tlogtest::setenabled(bool v)
{
    // Both the logger and its entry are set, so they agree, and so do the other loggers bound to
    // that entry.
    m_enabled.store(v);
    if (tLogClassCFG* c = m_myCFG.load())
        c->setenable(v);
}

QString tlogtest::OwnerClass() const
{
    std::lock_guard lock(m_lock);
    return m_ownerClass;
}

void tlogtest::setownerclass(const QString& v)
{
    {
        std::lock_guard lock(m_lock);
        m_ownerClass = v;
    }
    // Binding goes through GetClass, so a name like "Foo.2" binds to the entry "Foo", which is
    // made when missing.
    if (!v.isEmpty()) {
        setmyCFG(oLog().GetClass(v));
    } else {
        setmyCFG(nullptr);
        showNotice(QStringLiteral("This should never happen"));
    }
    if (v == QLatin1String("MASTER")) {
        // The newest "MASTER" logger becomes the table's Master; replacing an earlier one also
        // shows a notice.
        if (oLog().Master.exchange(this) != nullptr)
            showNotice(QStringLiteral("This should never happen either"));
    }
}

void tlogtest::setmyCFG(tLogClassCFG* c)
{
    m_myCFG.store(c);
    if (c) {
        // On binding, the logger takes the entry's switch, and the entry's Logger points at the
        // logger bound last.
        setenabled(c->getenable());
        c->Logger.store(this);
    }
}

// ---- records ------------------------------------------------------------------------------

template<class Make> bool tlogtest::record(TxLogLevel level, Make make)
{
    // A disabled logger returns false, and nothing is kept or counted.
    if (!isEnabled())
        return false;
    TLogTransport& t = logTransport();
    // Below the minimum level no text is formed and nothing is made.
    const TLogRecord r = t.passes(level) ? make(t) : TLogRecord();
    keepError(r);
    DoMsg(r);
    After();
    return true;
}

// Errors are filed only for a bound logger, and only under the record's LogClass, which the Send
// overloads fill with OwnerClass().
void tlogtest::keepError(const TLogRecord& r)
{
    // A logger bound to a class entry has a configuration table to keep its errors in.
    if (r.Level == int(TxLogLevel::Error) && !r.isEmpty() && MyCFG())
        oLog().HandleMessage(r);
}

void tlogtest::Send(const QVariant& v, TLevel aLevel)
{
    const TxLogLevel l = toTxLogLevel(aLevel);
    record(l, [&](TLogTransport& t) {
        return t.Send(TLogRecord {.MessageText = plainText(v), .Level = int(l), .LogClass = OwnerClass()});
    });
}

void tlogtest::Send(const QString& s, const QVariant& v, TLevel aLevel)
{
    const TxLogLevel l = toTxLogLevel(aLevel);
    record(l, [&](TLogTransport& t) {
        // The message reads as the name, " = ", then VariantToStr(v, false).
        return t.Send(TLogRecord {.MessageText = s + QStringLiteral(" = ") + VariantToStr(v, false),
                                  .Level = int(l),
                                  .LogClass = OwnerClass()});
    });
}

void tlogtest::Send(const QVariant& v, const TObject* aobject, TLevel aLevel)
{
    const TxLogLevel l = toTxLogLevel(aLevel);
    record(l, [&](TLogTransport& t) {
        // A null object gives an empty record, which is still counted.
        if (!aobject)
            return TLogRecord();
        return t.Send(plainText(v), aobject, TMemberVisibility::mvPublished, TLogTransport::kMaxNesting, int(l),
                      QString(), OwnerClass(), QByteArray());
    });
}

void tlogtest::Send(const QString& s, const QStringList& strings)
{
    record(TxLogLevel::Info, [&](TLogTransport& t) {
        TStringList sl;
        sl.list = strings;
        // For s "items" and three strings, the text is "items (3)", and the strings travel as
        // comma text in Data.
        return t.Send(TLogRecord {.MessageText = s + QStringLiteral(" (") + QString::number(strings.size()) + u')',
                                  .Level = int(TxLogLevel::Info),
                                  .DataFormat = dfCommaText,
                                  .Data = sl.CommaText().toUtf8(),
                                  .LogClass = OwnerClass()});
    });
}

void tlogtest::SendBig(const QVariant& v, const TObject* aobject)
{
    record(TxLogLevel::Info, [&](TLogTransport& t) {
        if (!aobject)
            return TLogRecord();
        // Unlike the object overload of Send, this one publishes private members too, and always
        // at Info level.
        return t.Send(plainText(v), aobject, TMemberVisibility::mvPrivate, TLogTransport::kMaxNesting,
                      int(TxLogLevel::Info), QString(), OwnerClass(), QByteArray());
    });
}

// error, warn and info count twice: once as the record, once as what they are.
void tlogtest::error(const QVariant& v, TLevel aLevel)
{
    if (isEnabled()) {
        // Send's record() already calls After, so an enabled call adds 2 to msgcount, to
        // VyrnGlobalMsgCount and to the message watch, even when the level does not pass.
        Send(v, aLevel);
        After();
    }
}

void tlogtest::error(const QVariant& v, const TObject* aobject, TLevel aLevel)
{
    if (isEnabled()) {
        Send(v, aobject, aLevel);
        After();
    }
}

void tlogtest::error(const QString& s, const QVariant& v, TLevel aLevel)
{
    if (isEnabled()) {
        Send(s, v, aLevel);
        After();
    }
}

void tlogtest::warn(const QVariant& v, TLevel aLevel)
{
    // The warn overloads are the error overloads under another name; only aLevel sets the level.
    error(v, aLevel);
}

void tlogtest::warn(const QVariant& v, const TObject* aobject, TLevel aLevel)
{
    error(v, aobject, aLevel);
}

void tlogtest::warn(const QString& s, const QVariant& v, TLevel aLevel)
{
    error(s, v, aLevel);
}

void tlogtest::info(const QVariant& v)
{
    // Sends at xinfo, which maps to Info, and counts twice like error.
    error(v, xinfo);
}

// ---- keeping and counting -----------------------------------------------------------------

void tlogtest::SetKeepMessages(bool v)
{
    std::lock_guard lock(m_lock);
    // The list is made on first enabling and kept when keeping is switched off, so switching it on
    // again continues the same list.
    if (v && !m_msgList)
        m_msgList = std::make_unique<QList<TLogRecord>>();
    // The flag is set after the list exists. DoMsg checks the flag again together with the list
    // under the lock.
    m_keepMessages.store(v);
}

QList<TLogRecord> tlogtest::MsgList() const
{
    std::lock_guard lock(m_lock);
    return m_msgList ? *m_msgList : QList<TLogRecord>();
}

bool tlogtest::hasMsgList() const
{
    std::lock_guard lock(m_lock);
    return bool(m_msgList);
}

TNotifyEvent tlogtest::onKeptMsg() const
{
    std::lock_guard lock(m_lock);
    return m_onKeptMsg;
}

void tlogtest::setOnKeptMsg(const TNotifyEvent& h)
{
    std::lock_guard lock(m_lock);
    m_onKeptMsg = h;
}

void tlogtest::addListener(const txNotifyEvent& h)
{
    std::lock_guard lock(m_lock);
    Notify->Add(h);
}

void tlogtest::removeListener(const txNotifyEvent& h)
{
    std::lock_guard lock(m_lock);
    Notify->Remove(h);
}

void tlogtest::DoMsg(const TLogRecord& amsg)
{
    // A quick check without the lock; it is repeated under the lock, because SetKeepMessages may
    // run in between.
    if (!m_keepMessages.load())
        return;
    TNotifyEvent kept;
    QList<txNotifyEvent> listeners;
    {
        std::lock_guard lock(m_lock);
        if (!m_keepMessages.load() || !m_msgList)
            return;
        m_msgList->append(amsg);
        kept = m_onKeptMsg;
        // The handler and listeners are copied under the lock. A listener added or removed while
        // these run takes effect from the next record.
        listeners = Notify->Subs;
    }
    // Outside the lock: a listener may log through this logger.
    try {
        if (kept.assigned())
            kept(this);
    } catch (const std::exception&) {
        Notify->vyrn().error(QStringLiteral("tlogtest.onkeptmsg"), currentExceptionText());
    }
    for (const txNotifyEvent& h : listeners) {
        try {
            h(this);
        } catch (const std::exception&) {
            Notify->vyrn().error(QStringLiteral("txnotify.notify"), currentExceptionText());
        }
    }
}

void tlogtest::After()
{
    // One count for this logger and one shared by all loggers.
    m_msgcount.fetch_add(1);
    VyrnGlobalMsgCount.fetch_add(1);
    if (TWatch* w = wm())
        if (w->msgwatch)
            w->msgwatch->msg();
}

// ---- information text and probes ----------------------------------------------------------

QString tlogtest::getInfoStr() const
{
    QString s;
    {
        std::lock_guard lock(m_lock);
        s = m_infoStr;
    }
    if (s.isEmpty()) {
        // With noInfo, the text holds only the computer name, the user and the executable, not the
        // device lines.
        TLogInfoSource* device = noInfo() ? nullptr : logInfo();
        if (device)
            device->GetInfoIf();
        const DeviceFacts f = deviceFacts();
        const QString crlf = QStringLiteral("\r\n");
        // For computer "PC1" and user "ann", the first line is "!n=PC1 (ann)", followed by
        // "cpu=PC1" and "user=ann", each line ending in CR LF.
        s = QStringLiteral("!n=") + f.computerName + QStringLiteral(" (") + f.userName + u')' + crlf +
            QStringLiteral("cpu=") + f.computerName + crlf + QStringLiteral("user=") + f.userName + crlf +
            QStringLiteral("exe=") + executablePath() + crlf;
        if (device)
            for (const QString& line : device->SL())
                s += line + crlf;
        // Two threads may have gathered it at once: the first one's text is the logger's.
        std::lock_guard lock(m_lock);
        if (m_infoStr.isEmpty())
            m_infoStr = s;
        else
            s = m_infoStr;
    }
    // The logger's information text is passed on at every call, including when it was already
    // stored.
    SetLoggerInfoStr(s);
    return s;
}

void tlogtest::setInfoStr(const QString& s)
{
    std::lock_guard lock(m_lock);
    m_infoStr = s;
}

QString tlogtest::getcpu() const
{
    return ::getcpu();
}

bool tlogtest::getisdev() const
{
    return ::getisdev(Dev());
}

QStringList tlogtest::Dev() const
{
    std::lock_guard lock(m_lock);
    return m_dev;
}

void tlogtest::setDev(const QStringList& d)
{
    std::lock_guard lock(m_lock);
    m_dev = d;
}

// ---- transport ----------------------------------------------------------------------------

void tlogtest::Init(const QString& aserver, const QString& aservice, int aport)
{
    try {
        const QString address = QStringLiteral("tcp://") + aserver + u':' + QString::number(aport);
        TLogTransport& t = logTransport();
        // Connecting comes first: if it throws, the stored URI, server and service stay as before,
        // and a notice is shown.
        t.Connect(address, aservice);
        {
            std::lock_guard lock(m_lock);
            m_logURI = address;
            m_server = aserver;
            m_service = aservice;
        }
        // After connecting, the transport's level is set to Info, and the logger is switched on,
        // along with its bound entry.
        t.SetLogLevel(TxLogLevel::Info);
        setenabled(true);
        // The first record after connecting is the information text, built or taken from the
        // cache.
        Send(getInfoStr(), xNormal);
        if (TWatch* w = wm())
            if (w->msgwatch)
                w->msgwatch->setconnected(nowTDateTime());
    } catch (const std::exception&) {
        showNotice(QStringLiteral("Vyrn init failed ") + currentExceptionText());
    }
}

QString tlogtest::server() const
{
    std::lock_guard lock(m_lock);
    return m_server;
}

QString tlogtest::service() const
{
    std::lock_guard lock(m_lock);
    return m_service;
}

QString tlogtest::LogURI() const
{
    std::lock_guard lock(m_lock);
    return m_logURI;
}

double tlogtest::Clientid() const
{
    return logTransport().GetClientID();
}

bool tlogtest::Connected() const
{
    return logTransport().hasConnection();
}

QString tlogtest::State() const
{
    return logTransport().StateText();
}

void tlogtest::AfterLoggerCreate(TObject*, TLogConnection* conn)
{
    // A null connection gets no handler.
    if (conn)
        conn->setOnZq9Cmd(tgoCommandInEvent(this, &tlogtest::zq9CmdIn));
}

void tlogtest::zq9CmdIn(TObject*, const QString& acmd, QString&)
{
    // Every command is logged first. The comparison is in lower case, so "QUIT" also quits.
    Send(QStringLiteral("CommandIn ") + acmd, xNormal);
    const QString cmd = acmd.toLower();
    if (cmd == QLatin1String("quit")) {
        Send(QStringLiteral("Application.Terminate"), xNormal);
        requestApplicationQuit();
    } else if (cmd == QLatin1String("init")) {
        // "init" sends the information text again, cached after its first build.
        Send(getInfoStr(), xNormal);
    }
}

void tlogtest::gSent(const QString& AMsg, int ALevel, const QString& AService, int ADataFormat, const QByteArray& AData)
{
    // A record caused by a listener on this thread returns here, so listeners are never called
    // again from inside themselves.
    if (t_inSentListeners)
        return;
    tLogTestSend sent;
    tLogTestSendSimples simples;
    {
        std::lock_guard lock(m_lock);
        sent = m_onLogSent;
        simples = m_onLogSentSimples;
    }
    // With no listener set, no level text is formed.
    if (!sent.assigned() && !simples.assigned())
        return;
    const SentListenersGuard guard;
    const QString lt = levelText(ALevel);
    try {
        if (sent.assigned())
            sent(AMsg, lt, AService, ADataFormat, AData);
        if (simples.assigned())
            simples(AMsg, lt);
    } catch (const std::exception&) {
        // The failure is logged through this logger; its own sent notice comes back here and stops
        // at the thread flag.
        error(QStringLiteral("gsent"), currentExceptionText());
    }
}

// ---- listeners and handlers ---------------------------------------------------------------

tLogTestSend tlogtest::onLogSent() const
{
    std::lock_guard lock(m_lock);
    return m_onLogSent;
}

void tlogtest::setOnLogSent(const tLogTestSend& h)
{
    {
        std::lock_guard lock(m_lock);
        m_onLogSent = h;
    }
    // Setting either listener points the transport's send handler at this logger's gSent,
    // replacing the one it held.
    logTransport().setOnSend(TLogSendEvent(this, &tlogtest::gSent));
}

tLogTestSendSimples tlogtest::onLogSentSimples() const
{
    std::lock_guard lock(m_lock);
    return m_onLogSentSimples;
}

void tlogtest::SetOnLogSentSimples(const tLogTestSendSimples& h)
{
    {
        std::lock_guard lock(m_lock);
        m_onLogSentSimples = h;
    }
    logTransport().setOnSend(TLogSendEvent(this, &tlogtest::gSent));
}

tAppLogEvent tlogtest::onAppLog() const
{
    std::lock_guard lock(m_lock);
    return m_onAppLog;
}

void tlogtest::SetOnAppLog(const tAppLogEvent& h)
{
    {
        std::lock_guard lock(m_lock);
        m_onAppLog = h;
    }
    // Only the master spreads the handler to every other logger. Those calls do not spread
    // further, because flog() is not them.
    if (flog() == this)
        for (tlogtest* l : lolLoggers())
            if (l != this)
                l->SetOnAppLog(h);
}

tEHEvent tlogtest::onEH() const
{
    std::lock_guard lock(m_lock);
    return m_onEH;
}

void tlogtest::setonEH(const tEHEvent& h)
{
    {
        std::lock_guard lock(m_lock);
        m_onEH = h;
    }
    // The same spreading as SetOnAppLog: a handler set on the master reaches every logger in
    // lolLoggers().
    if (flog() == this)
        for (tlogtest* l : lolLoggers())
            if (l != this)
                l->setonEH(h);
}

tWatchEvent tlogtest::onWatches() const
{
    std::lock_guard lock(m_lock);
    return m_onWatches;
}

void tlogtest::setOnWatches(const tWatchEvent& h)
{
    std::lock_guard lock(m_lock);
    m_onWatches = h;
}

QStringList tlogtest::watches() const
{
    std::lock_guard lock(m_lock);
    return m_watches;
}

void tlogtest::setwatches(const QStringList& w)
{
    std::lock_guard lock(m_lock);
    m_watches = w;
}

// ---- watches ------------------------------------------------------------------------------

void tlogtest::SetEnableWatches(bool v)
{
    m_enableWatches.store(v);
    // The same handler value is used to subscribe and unsubscribe, which the destructor relies on.
    const TxLiveWatchesMessage::Handler h(this, &tlogtest::HandleLiveWatches);
    if (v)
        TxLiveWatchesMessage::Subscribe(h);
    else
        TxLiveWatchesMessage::Unsubscribe(h);
}

void tlogtest::W(const QString& aname, const QString& aval)
{
    const QString line = aname + u'=' + aval;
    std::lock_guard lock(m_lock);
    // Matches the name before "=" regardless of case, and replaces the whole line. ["Speed=3"]
    // with W("speed", "5") becomes ["speed=5"]; a new name is appended.
    for (QString& l : m_watches) {
        const qsizetype eq = l.indexOf(u'=');
        if (QStringView(l).first(eq < 0 ? l.size() : eq).compare(aname, Qt::CaseInsensitive) == 0) {
            l = line;
            return;
        }
    }
    m_watches.append(line);
}

void tlogtest::W(const QString& aname, bool aval)
{
    // Booleans are stored as "True" or "False".
    W(aname, aval ? QStringLiteral("True") : QStringLiteral("False"));
}

void tlogtest::W(const QString& aname, qint64 aval)
{
    W(aname, QString::number(aval));
}

void tlogtest::W(const QString& aname, double aval)
{
    W(aname, shortestNumberText(aval));
}

void tlogtest::HandleLiveWatches(TObject*, TxLiveWatchesMessage& M)
{
    TWatch* w = wm();
    // Nothing is added unless the logger is enabled and a started watch manager exists.
    if (!isEnabled() || !w || !w->Started())
        return;
    const tWatchEvent h = onWatches();
    if (h.assigned()) {
        // The handler gets the logger's own list and may change it.
        QStringList list = watches();
        h(list);
        // The handler works on a copy, which is then stored as the logger's list.
        setwatches(list);
    }
    // The values come from the watch manager, not from this logger's list. Each line is split at
    // its first "=": "a=b=c" gives name "a" and value "b=c", and a line without "=" gives an empty
    // value.
    for (const QString& line : w->allvalues()) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            M.Add(line, QString(), txlog::Left);
        else
            M.Add(line.left(eq), line.mid(eq + 1), txlog::Left);
    }
}

// ---- the rest of the interface ------------------------------------------------------------

void tlogtest::vo(const TObject* aobject)
{
    // Sends the object's class name, with its private members, through SendBig.
    if (aobject)
        SendBig(aobject->ClassName(), aobject);
}

void tlogtest::Log(const QString& adesc, const QVariant& aval, const QString& acol, const TObject*)
{
    // Log does not go through record(), so it never counts a message or fills the kept list.
    if (!isEnabled())
        return;
    const QString value = plainText(aval);
    if (logtoserver()) {
        TLogTransport& t = logTransport();
        TxLogLevel level = TxLogLevel::Warning;
        bool send = true;
        // "red" is always sent as an Error. "blue" is sent as Info only when the transport's level
        // is Info. Anything else is sent as a Warning when the transport's level number is at most
        // Warning's.
        if (acol == QLatin1String("red")) {
            level = TxLogLevel::Error;
        } else if (acol == QLatin1String("blue")) {
            level = TxLogLevel::Info;
            send = t.FLogLevel() == TxLogLevel::Info;
        } else {
            send = int(t.FLogLevel()) <= int(TxLogLevel::Warning);
        }
        if (send)
            keepError(t.Send(TLogRecord {
                .MessageText = adesc + QStringLiteral(" = ") + value, .Level = int(level), .LogClass = OwnerClass()}));
    }
    // The debug line is written whether or not the record went to the server.
    if (logtodebug())
        qCDebug(lcLogging).noquote() << adesc + u' ' + value;
}

QString tlogtest::NewInfo()
{
    try {
        // Only a device source of type tLogInfo can build the JSON text; anything else ends as a
        // logged error.
        auto* info = dynamic_cast<tLogInfo*>(logInfo());
        if (!info)
            throw std::runtime_error("there is no device information");
        info->GetInfo();
        // A parse failure becomes the exception whose text error() logs.
        if (!info->ParseError().isEmpty())
            throw std::runtime_error(info->ParseError().toStdString());
        Send(info->json(), xNormal);
    } catch (const std::exception&) {
        error(currentExceptionText());
    }
    // The result is always empty; the information goes out as a record.
    return QString();
}

void tlogtest::AppLog(const QVariant& v, TLevel aLevel)
{
    // AppLog sends nothing itself; it only calls the master's handler, and xNormal passes an empty
    // level text.
    tlogtest* master = flog();
    if (!master)
        return;
    const tAppLogEvent h = master->onAppLog();
    if (!h.assigned())
        return;
    QString level;
    switch (aLevel) {
    case TLevel::xWarn:
        level = QStringLiteral("Warning");
        break;
    case TLevel::xError:
        level = QStringLiteral("Error");
        break;
    case TLevel::xinfo:
        level = QStringLiteral("Info");
        break;
    case TLevel::xNormal:
        break;
    }
    h(v, level);
}

void tlogtest::EH(TObject* sender, const std::exception& E)
{
    if (isEnabled()) {
        // An exception "boom" from a TFoo object gives "UNHANDLED EXCEPTION boom(TFoo)".
        QString text = QStringLiteral("UNHANDLED EXCEPTION ") + QString::fromUtf8(E.what());
        if (sender)
            text += u'(' + sender->ClassName() + u')';
        Send(text, xNormal);
    }
    // The master's handler runs even when this logger is disabled.
    if (tlogtest* master = flog()) {
        const tEHEvent h = master->onEH();
        if (h.assigned())
            h(sender, E);
    }
}

void tlogtest::StartTimer(const QString& aName)
{
    {
        std::lock_guard lock(m_lock);
        // Each logger has one timer; starting it again restarts it.
        m_timerStart = QDateTime::currentDateTime();
    }
    Send(QStringLiteral("Timer Started [") + aName + u']', xNormal);
}

void tlogtest::EndTimer(const QString& aname)
{
    QDateTime start;
    {
        std::lock_guard lock(m_lock);
        start = m_timerStart;
    }
    // Whole units, as the viewer has always shown them ("%.2f" of a whole number).
    const qint64 ms = start.isValid() ? qMax<qint64>(0, start.msecsTo(QDateTime::currentDateTime())) : 0;
    // Whole-unit division: 125000 ms gives 125 s and 2 m, sent as "125000.00", "125.00" and
    // "2.00".
    const qint64 seconds = ms / 1000, minutes = ms / 60000;
    Send(QStringLiteral("TIMER ENDED [") + aname + QStringLiteral("] ms: ") + fixedNumberText(double(ms), 2) +
             QStringLiteral(" s: ") + fixedNumberText(double(seconds), 2) + QStringLiteral(" m: ") +
             fixedNumberText(double(minutes), 2),
         xNormal);
}

TDateTime tlogtest::DefaultTimer() const
{
    std::lock_guard lock(m_lock);
    // A timer that was never started gives a default TDateTime.
    return m_timerStart.isValid() ? toTDateTime(m_timerStart) : TDateTime();
}

bool tlogtest::RunClient()
{
    // The viewer's program sits in the base folder; it is started directly, never through a
    // shell, and only when it is a file that may be run.
    const QString folder = baseFolder();
    // "vyrn" is tried before "vyrn.exe". Once a candidate is found and fails to start, the other
    // is not tried.
    for (const QString& name : {QStringLiteral("vyrn"), QStringLiteral("vyrn.exe")}) {
        const QFileInfo fi(folder + u'/' + name);
        if (!fi.isFile() || !fi.isExecutable())
            continue;
        if (QProcess::startDetached(fi.absoluteFilePath(), QStringList(), folder))
            return true;
        error(QStringLiteral("Cannot start client"), fi.absoluteFilePath());
        return false;
    }
    error(QStringLiteral("Cannot find client"));
    showNotice(QStringLiteral("Cannot find client"));
    return false;
}

QString tlogtest::GetDeviceInfo() const
{
    const DeviceFacts f = deviceFacts();
    // Built from AppVer, the user name and the device summary, separated by spaces.
    return QStringLiteral("Ver: ") + AppVer() + u' ' + f.userName + u' ' + deviceSummaryText();
}

void tlogtest::SendDeviceInfo()
{
    if (isEnabled())
        Send(GetDeviceInfo(), xNormal);
}

void tlogtest::disConnect()
{
    logTransport().Disconnect();
    // The cached information text is cleared, so the next connection builds it again.
    setInfoStr(QString());
    setenabled(false);
}

void tlogtest::init()
{
    // Connects to the built-in host and port under the service "test".
    Init(QString::fromLatin1(kDevLogHost), QStringLiteral("test"), kDevLogPort);
}

void tlogtest::init(const QString& aserver)
{
    Init(aserver, QStringLiteral("test"), kDevLogPort);
}

void tlogtest::InitNoInfo(const QString& aserver, const QString& aservice, int aport)
{
    // noInfo stays set after this call and affects every later information text.
    setnoInfo(true);
    Init(aserver, aservice, aport);
}

bool tlogtest::isMine(const TObject* aObject) const
{
    const tLogClassCFG* c = MyCFG();
    // Compared in lower case: an entry "TFoo" matches an object whose class name is "tfoo".
    return c && aObject && c->GetOwnerClassLC() == aObject->ClassName().toLower();
}
