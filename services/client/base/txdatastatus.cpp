/*
 * Each setter stores its value and calls doChanged, which notifies the owning service's
 * InternalStatus hook before the user's onChange. GetStateString names the state for display.
 */
#include "services/client/base/txdatastatus.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(txDataStatus, "x.data.service")
{
    c.prop("State", &txDataStatus::getState, &txDataStatus::setState);
    // Registered with a getter only, so StateString can be read by name but not set.
    c.prop("StateString", &txDataStatus::GetStateString);
    c.prop("Status", &txDataStatus::getStatus, &txDataStatus::setStatus);
    c.prop("ServiceStatus", &txDataStatus::getServiceStatus, &txDataStatus::setServiceStatus);
    c.prop("onChange", &txDataStatus::onChange);
}

void txDataStatus::setState(txDataState v)
{
    m_state = v;
    doChanged();
}

void txDataStatus::setStatus(const QString& v)
{
    m_status = v;
    doChanged();
}

void txDataStatus::setServiceStatus(const QString& v)
{
    m_serviceStatus = v;
    doChanged();
}

QString txDataStatus::GetStateString() const
{
    switch (m_state) {
    case txDataState::xdsIdle:
        return QStringLiteral("Idle");
    case txDataState::xdsConnecting:
        return QStringLiteral("Connecting");
    case txDataState::xdsLive:
        return QStringLiteral("Connected");
    case txDataState::xdsError:
        return QStringLiteral("Error");
    }
    // Reached only for a value outside the four enumerators, and gives an empty string.
    return QString();
}

void txDataStatus::doChanged()
{
    InternalStatus(this);
    onChange(this);
}
