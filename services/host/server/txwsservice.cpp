/*
 * Builds and runs the WebSocket server of one service configuration, and reports its state as
 * object properties. `create` (run by `newWSService`, which also calls `AfterConstruction`)
 * derives the server's host, port, path and TLS settings from `xServer` and the configuration,
 * copies the configuration's connection limits, then starts the server. Until then the getters
 * return empty, zero or false. Server events are passed on to the configuration's `WSEvent`.
 * `GetConnectInfo` is built from the same getters, so it matches the started server while
 * `xServer` stays the same.
 */
#include "services/host/server/txwsservice.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/ws/txwsconnectinfo.h"
#include "services/host/server/txdataservicecfg.h"
#include "services/host/server/txdserver.h"
#include "services/host/ws/twssclient.h"

#include <QHostAddress>
#include <QHostInfo>

// Each property calls its getter on every read, so it shows the current state rather than a stored
// value.
ZR_REGISTER(txWSService, "x.data.server")
{
    c.prop("Svc", &txWSService::getSvc);
    c.prop("live", &txWSService::getlive);
    c.prop("ClientCount", &txWSService::getClientCount);
    c.prop("URL", &txWSService::getURL);
}

txWSService::~txWSService()
{
    // Stopped before the `unique_ptr` destroys the server, so its listener ends first.
    if (wServer)
        wServer->Stop();
}

void txWSService::create(txDataServiceCFG* acfg)
{
    TObject::create();
    ServiceCFG = acfg;
    wServer.reset(newObject<tWSS>());
    wServer->Host = getHost();
    wServer->setport(getport());
    wServer->useSSL = getUseSSL();
    wServer->PathName = getPath();
    // The certificate hash is only copied when TLS is in use and a host listener exists.
    if (getUseSSL() && xServer)
        wServer->SSLHash = xServer->certHash;
    // Without a configuration, the server keeps the limits `tWSS` starts with.
    if (acfg) {
        WSLimits& l = wServer->limits;
        l.maxPeers = acfg->wsMaxPeers;
        l.maxPeersPerAddress = acfg->wsMaxPeersPerAddress;
        l.idleMs = acfg->wsIdleMs;
        l.maxInfoLines = acfg->wsMaxInfoLines;
        l.maxInfoBytes = acfg->wsMaxInfoBytes;
    }
    wServer->useBinding = true;
    wServer->Start();
    wServer->EventWatch(twsEvent(this, &txWSService::WSEvent));
}

QString txWSService::getHost() const
{
    if (!xServer)
        return QString();
    // The host's name when one is set; otherwise the address it listens on, unless that is every
    // address, where the machine's own name is the one a peer can reach.
    const tXDServer* xd = xServer->getxd();
    if (!xd->hostname.isEmpty())
        return xd->hostname;
    const QHostAddress address(xd->listenAddress);
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 || address == QHostAddress::Any)
        return QHostInfo::localHostName();
    return xd->listenAddress;
}

quint16 txWSService::getport() const
{
    if (!xServer)
        return 0;
    tXDServer* xd = xServer->getxd();
    // Prefers the port the listener is actually bound to; while that reads 0, the configured port
    // is used.
    return xd->listeningPort() != 0 ? xd->listeningPort() : static_cast<quint16>(xd->port);
}

QString txWSService::getPath() const
{
    // For example, a service named "Orders" gets "OrdersWS"; without a configuration the path is
    // just "WS".
    return ServiceCFG ? ServiceCFG->name + QStringLiteral("WS") : QStringLiteral("WS");
}

bool txWSService::getUseSSL() const
{
    // The holder's flag, or a host that serves TLS: the side channel shares its listener.
    return xServer && (xServer->useSSL || xServer->getxd()->useSSL);
}

QString txWSService::getSvc() const
{
    return ServiceCFG ? ServiceCFG->name : QString();
}

bool txWSService::getlive() const
{
    return wServer && wServer->getactive();
}

int txWSService::getClientCount() const
{
    if (!wServer)
        return 0;
    int n = 0;
    // Peers already marked as going are not counted.
    for (const auto& peer : wServer->clients())
        if (!peer->getgoing())
            ++n;
    return n;
}

QString txWSService::getURL() const
{
    // One URL per line, joined with CRLF.
    return wServer ? wServer->URLs().join(QStringLiteral("\r\n")) : QString();
}

std::unique_ptr<txWSConnectInfo> txWSService::GetConnectInfo() const
{
    vyrn().Send(QStringLiteral(" txWSService.GetConnectInfo"), QVariant());
    vyrn().Send(QStringLiteral("setting"), QVariant());
    std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
    info->Host = getHost();
    info->port = getport();
    info->PathName = getPath();
    info->useSSL = getUseSSL();
    info->svc = getSvc();
    return info;
}

void txWSService::WSEvent(twsEventType aEvent, tWSSClient* ac, int acode, twsMessage* aMsg)
{
    if (ServiceCFG)
        ServiceCFG->WSEvent(aEvent, ac, acode, aMsg);
}

txWSService* newWSService(txDataServiceCFG* acfg)
{
    // Held in a `unique_ptr` so the object is freed if `create` or `AfterConstruction` throws; the
    // caller owns the released pointer.
    std::unique_ptr<txWSService> s(new txWSService());
    s->create(acfg);
    s->AfterConstruction();
    return s.release();
}
