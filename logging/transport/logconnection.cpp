/*
 * Publishes clientID and Broker with no setter, and gives the in-process connection its id, state
 * text and command dispatch.
 */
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

// The id is the current time in days plus the process id, so processes started at the same moment
// get different ids.
TLogConnection::TLogConnection() : m_clientID(nowTDateTime().value + double(QCoreApplication::applicationPid()))
{}

QString TLogConnection::StateText() const
{
    // The in-process connection reaches no broker.
    return QStringLiteral("Idle");
}

QString TLogConnection::CommandIn(const QString& cmd)
{
    QString reply = QStringLiteral("All Good");
    const tgoCommandInEvent h = onZq9Cmd();
    if (h.assigned())
        h(this, cmd, reply);
    return reply;
}
