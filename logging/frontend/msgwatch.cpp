/*
 * Implements TMsgWatch: every field sits behind one mutex, and each is published as a reflection
 * property carrying the "TW" attribute. msg() is the update path the loggers use; the setters let
 * the values be written directly.
 */
#include "logging/frontend/msgwatch.h"

#include "core/reflection/reflect.h"
#include "core/tdatetime.h"

ZR_REGISTER(TMsgWatch, "vyrn.watch")
{
    c.prop("connected", &TMsgWatch::getconnected, &TMsgWatch::setconnected).attr(QStringLiteral("TW"));
    c.prop("FirstMsg", &TMsgWatch::getFirstMsg, &TMsgWatch::setFirstMsg).attr(QStringLiteral("TW"));
    c.prop("LastMsg", &TMsgWatch::getLastMsg, &TMsgWatch::setLastMsg).attr(QStringLiteral("TW"));
    c.prop("count", &TMsgWatch::getcount, &TMsgWatch::setcount).attr(QStringLiteral("TW"));
}

void TMsgWatch::create()
{
    inherited::create();
    // The count starts at zero through the locked setter.
    setcount(0);
}

void TMsgWatch::msg()
{
    // The time is read before taking the lock, so the lock is held only for the assignments.
    const TDateTime now = nowTDateTime();
    std::lock_guard lock(m_lock);
    // Only msg() sets m_donefirst, and nothing clears it. setFirstMsg or setcount later do not
    // make the next msg() stamp FirstMsg again.
    if (!m_donefirst) {
        m_firstMsg = now;
        m_donefirst = true;
    }
    m_lastMsg = now;
    ++m_count;
}

TDateTime TMsgWatch::getconnected() const
{
    std::lock_guard lock(m_lock);
    return m_connected;
}

void TMsgWatch::setconnected(TDateTime t)
{
    std::lock_guard lock(m_lock);
    m_connected = t;
}

TDateTime TMsgWatch::getFirstMsg() const
{
    std::lock_guard lock(m_lock);
    return m_firstMsg;
}

void TMsgWatch::setFirstMsg(TDateTime t)
{
    std::lock_guard lock(m_lock);
    m_firstMsg = t;
}

TDateTime TMsgWatch::getLastMsg() const
{
    std::lock_guard lock(m_lock);
    return m_lastMsg;
}

void TMsgWatch::setLastMsg(TDateTime t)
{
    std::lock_guard lock(m_lock);
    m_lastMsg = t;
}

qint64 TMsgWatch::getcount() const
{
    std::lock_guard lock(m_lock);
    return m_count;
}

void TMsgWatch::setcount(qint64 v)
{
    std::lock_guard lock(m_lock);
    m_count = v;
}

bool TMsgWatch::getdonefirst() const
{
    std::lock_guard lock(m_lock);
    return m_donefirst;
}
