#include "logging/transport/logconnection.h"

#include "core/reflection/reflect.h"
#include "core/tdatetime.h"

#include <mutex>
#include <QCoreApplication>

ZR_REGISTER(TLogConnection, "vyrn.transport")
{
    c.prop("clientID", &TLogConnection::clientID, nullptr);
    c.prop("Broker", &TLogConnection::Broker, nullptr);
}

TLogConnection::TLogConnection() : m_clientID(nowTDateTime().value + double(QCoreApplication::applicationPid()))
{}

QString TLogConnection::Broker() const
{
    std::lock_guard lock(m_lock);
    return m_broker;
}

void TLogConnection::SetBroker(const QString& value)
{
    std::lock_guard lock(m_lock);
    m_broker = value;
}

QString TLogConnection::StateText() const
{
    // The in-process connection reaches no broker.
    return QStringLiteral("Idle");
}

void TLogConnection::setOnZq9Cmd(const tgoCommandInEvent& h)
{
    std::lock_guard lock(m_lock);
    m_onZq9Cmd = h;
}

tgoCommandInEvent TLogConnection::onZq9Cmd() const
{
    std::lock_guard lock(m_lock);
    return m_onZq9Cmd;
}

QString TLogConnection::CommandIn(const QString& cmd)
{
    QString reply = QStringLiteral("All Good");
    const tgoCommandInEvent h = onZq9Cmd();
    if (h.assigned())
        h(this, cmd, reply);
    return reply;
}
