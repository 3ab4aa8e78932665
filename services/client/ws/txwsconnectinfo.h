#pragma once
// txWSConnectInfo: the WebSocket endpoint a service reports.
#include "core/objects/tao.h"

// The WebSocket endpoint a service reports; travels as a JSON object of these members.
class txWSConnectInfo : public TAO {
    ZR_OBJECT(txWSConnectInfo, TAO)
public:
    QString Host;
    unsigned getport() const { return port; }
    void setport(unsigned v) { port = quint16(qMin(v, 65535u)); }
    QString PathName; // without a leading "/"
    QString svc; // the service's name
    bool useSSL = false;

    quint16 port = 0;
};
