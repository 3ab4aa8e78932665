/*
 * Holds the server's state for one peer and sends to it over its shared connection. The state is
 * the peer's sorted Name=Value introduction lines, its device information text and the object read
 * from it, and a going flag. Every mutable member is read and written under m_lock, so the
 * server's thread can update a peer while senders and property readers use it from other threads.
 * create() adds the peer to the optional all-clients list and the destructor removes it. addInfo
 * and logInfoOverBounds check the lines and the device text against one shared byte bound.
 */
#include "services/host/ws/twssclient.h"

#include "services/host/ws/wsallclients.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "services/client/ws/twsmessage.h"
#include "services/host/ws/twss.h"
#include "services/host/ws/wsconnection.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>
#include <utility>

// Only going is published with a setter; server is a plain field, and the other properties are
// getters only.
ZR_REGISTER(tWSSClient, "x.wss")
{
    c.prop("server", &tWSSClient::server);
    c.prop("going", &tWSSClient::getgoing, &tWSSClient::setgoing);
    c.prop("info", &tWSSClient::getinfo);
    c.prop("LogInfoString", &tWSSClient::getLogInfoString);
    c.prop("loginfo", &tWSSClient::getloginfo);
    c.prop("ClientIP", &tWSSClient::getClientIP);
    c.prop("URL", &tWSSClient::getURL);
}

namespace {
// The part before the first '=', or the whole line when it has none: "A=b=c" gives "A".
QString lineName(const QString& line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}
} // namespace

tWSSClient::~tWSSClient()
{
    wsClientGone(this);
}

void tWSSClient::create()
{
    inherited::create();
    // The peer starts with an empty information object, so getloginfo has something to return
    // before any text is read.
    m_loginfo.reset(newObject<tLogInfo>());
    wsClientMade(this);
}

void tWSSClient::Send(twsMessage* aMsg)
{
    // The base class sees the message first, a null one included; only a non-null message is
    // written.
    inherited::Send(aMsg);
    if (!aMsg)
        return;
    // A missing connection and a refused sendText both raise WSPeerGone, so callers can treat a
    // departed peer apart from other errors.
    if (!Connection || !Connection->sendText(aMsg->GetJson()))
        throw WSPeerGone("the connection of " + getGuid().toStdString() + " is gone");
}

void tWSSClient::SendGuid()
{
    // Owned here, so the message is freed whether Send queues it or throws.
    const std::unique_ptr<twsMessage> m = twsMessage::newMsg(QStringLiteral("mkGuid"));
    m->DataString = getGuid();
    Send(m.get());
}

QString tWSSClient::ival(const QString& aname) const
{
    std::lock_guard g(m_lock);
    // The first line with a matching name wins, and a line with no '=' yields an empty value.
    for (const QString& line : m_info)
        if (lineName(line).compare(aname, Qt::CaseInsensitive) == 0) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            return eq < 0 ? QString() : line.mid(eq + 1);
        }
    return {};
}

namespace {
qint64 wsTextBytes(const QString& s)
{
    // Counted as UTF-16 storage, two bytes per QChar: "ab" counts 4.
    return qint64(s.size()) * qint64(sizeof(QChar));
}

bool wsLineBefore(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}
} // namespace

bool tWSSClient::addInfo(const QString& lines, const Bounds& bounds, QString* why)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    // CR LF, a lone CR and a lone LF each end a line; blank lines are dropped.
    QStringList added = lines.split(breaks, Qt::SkipEmptyParts);
    // Sorted apart and merged in one pass: inserting line by line into the kept list would move
    // all it holds for every line.
    std::stable_sort(added.begin(), added.end(), wsLineBefore);
    // Splitting and sorting run before the lock is taken, so only the merge holds it.
    std::lock_guard g(m_lock);
    QStringList merged;
    merged.reserve(m_info.size() + added.size());
    // This is a working copy: m_info and m_infoBytes change only at the end, so a refusal leaves
    // both as they were.
    qint64 bytes = m_infoBytes;
    auto kept = m_info.cbegin();
    for (const QString& line : added) {
        while (kept != m_info.cend() && wsLineBefore(*kept, line))
            merged.append(*kept++);
        // The same line once, whether kept already or twice in this text.
        if ((kept != m_info.cend() && kept->compare(line, Qt::CaseInsensitive) == 0) ||
            (!merged.isEmpty() && merged.constLast().compare(line, Qt::CaseInsensitive) == 0))
            continue;
        merged.append(line);
        bytes += wsTextBytes(line);
        // This counts the lines merged so far plus the kept lines not yet reached. With 3 kept, 2
        // added and a bound of 4, the second new line brings the count to 5 and the whole call
        // fails.
        const qsizetype count = merged.size() + (m_info.cend() - kept);
        const bool tooMany = bounds.lines > 0 && count > bounds.lines;
        // The stored mkinit2 text counts against the same byte bound as the lines.
        const bool tooLarge = bounds.bytes > 0 && bytes + wsTextBytes(m_logInfoString) > bounds.bytes;
        if (tooMany || tooLarge) {
            if (why)
                *why = tooMany ? QStringLiteral("more than %1 lines").arg(bounds.lines)
                               : QStringLiteral("more than %1 bytes").arg(bounds.bytes);
            return false;
        }
    }
    // Kept lines that sort after the last added line are copied unchanged.
    while (kept != m_info.cend())
        merged.append(*kept++);
    m_info = std::move(merged);
    m_infoBytes = bytes;
    return true;
}

bool tWSSClient::logInfoOverBounds(const QString& json, const Bounds& bounds, QString* why) const
{
    std::lock_guard g(m_lock);
    // This applies the same byte bound as addInfo, with the candidate text in place of the stored
    // one; a bound of 0 or less never refuses.
    if (bounds.bytes <= 0 || m_infoBytes + wsTextBytes(json) <= bounds.bytes)
        return false;
    if (why)
        *why = QStringLiteral("more than %1 bytes").arg(bounds.bytes);
    return true;
}

bool tWSSClient::setLogInfo(const QString& json, QString* why)
{
    std::unique_ptr<tLogInfo> read(newObject<tLogInfo>());
    bool ok = false;
    try {
        ok = xjtoObject(json, read.get(), true);
        if (!ok && why)
            *why = QStringLiteral("not device information");
    } catch (...) {
        if (why)
            *why = currentExceptionText();
    }
    // The raw text is stored even when it could not be read, while m_loginfo keeps the last object
    // that could be; an unused object is freed on return.
    std::lock_guard g(m_lock);
    m_logInfoString = json;
    if (ok)
        m_loginfo = std::move(read);
    return ok;
}

QStringList tWSSClient::getinfo() const
{
    std::lock_guard g(m_lock);
    return m_info;
}

QString tWSSClient::getLogInfoString() const
{
    std::lock_guard g(m_lock);
    return m_logInfoString;
}

tLogInfo* tWSSClient::getloginfo() const
{
    std::lock_guard g(m_lock);
    return m_loginfo.get();
}

bool tWSSClient::getgoing() const
{
    std::lock_guard g(m_lock);
    return m_going;
}

void tWSSClient::setgoing(bool v)
{
    std::lock_guard g(m_lock);
    m_going = v;
}

QString tWSSClient::getClientIP() const
{
    return Connection ? Connection->remoteAddress() : QString();
}

QString tWSSClient::getURL() const
{
    try {
        // firstURL may throw; the failure is logged and an empty URL is returned instead of
        // propagating from a property getter.
        return server ? server->firstURL() : QString();
    } catch (...) {
        vyrn().error(QStringLiteral("GetURL"), currentExceptionText());
        return {};
    }
}
