#pragma once
// txDataStatus: the state of a service client's connection.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"

#include <QString>

enum class txDataState { xdsIdle, xdsConnecting, xdsLive, xdsError };
ZR_ENUM(txDataState, xdsIdle, xdsConnecting, xdsLive, xdsError)

class txDataStatus;

// handler(code, message, object)
using txDataEvent = TEvent<int, QString, TObject*>;
using tXDStatusEvent = TEvent<txDataStatus*>;

// The state of a service client's connection, shared by the connection and its service. Every
// setter notifies, also when the value did not change: first the owning service
// (InternalStatus), then the user's onChange.
class txDataStatus : public TObject {
    ZR_OBJECT(txDataStatus, TObject)
public:
    txDataState getState() const { return m_state; }
    void setState(txDataState v);
    // "Idle", "Connecting", "Connected", "Error".
    QString GetStateString() const;
    QString getStatus() const { return m_status; }
    void setStatus(const QString& v);
    QString getServiceStatus() const { return m_serviceStatus; }
    void setServiceStatus(const QString& v);

    tXDStatusEvent onChange;
    tXDStatusEvent InternalStatus;

    void doChanged();

private:
    txDataState m_state = txDataState::xdsIdle;
    QString m_status;
    QString m_serviceStatus;
};
