// tXDServer's addresses: the device's own, the host names the DNS service links to it, and the
// base URL on each of them.
#include "core/exceptiontext.h"
#include "core/io/basefolder.h"
#include "core/logger.h"
#include "logging/deviceinfo/devicefacts.h"
#include "logging/deviceinfo/networkcard.h"
#include "logging/deviceinfo/tloginfo.h"
#include "services/client/dns/txdnsservice.h"
#include "services/host/server/txdserver.h"

#include <QHostAddress>
#include <QUrl>

namespace {
// Without device information the list is empty. A full tLogInfo gives its whole address list; any
// other source gives its one DeviceIP, or nothing when that is empty.
QStringList deviceInfoIPs()
{
    TLogInfoSource* info = logInfo();
    if (!info)
        return {};
    if (const auto* full = dynamic_cast<const tLogInfo*>(info))
        return full->IPsAsList();
    const QString ip = info->DeviceIP();
    return ip.isEmpty() ? QStringList() : QStringList {ip};
}

// The URL without its port when the port is exactly `port`: ":8080" is not ":80".
QString withoutPort(const QString& url, int port)
{
    // With no "://" the URL is returned unchanged.
    const qsizetype start = url.indexOf(QLatin1String("://"));
    if (start < 0)
        return url;
    qsizetype end = url.indexOf(u'/', start + 3);
    if (end < 0)
        end = url.size();
    const QString suffix = u':' + QString::number(port);
    if (!QStringView(url).mid(start + 3, end - start - 3).endsWith(suffix))
        return url;
    return url.left(end - suffix.size()) + url.mid(end);
}

// A host for a URL: an IPv6 address in brackets, so that its colons are not taken for a port.
QString urlHost(const QString& h)
{
    // A host name does not parse as an address and is returned as it is; "::1" becomes "[::1]".
    const QHostAddress a(h);
    return !a.isNull() && a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + h + u']' : h;
}
} // namespace

QString tXDServer::IPs() const
{
    // A deviceIPs function that is set takes precedence over the device information.
    return delimitedText(deviceIPs ? deviceIPs() : deviceInfoIPs());
}

QString tXDServer::ServerDir() const
{
    return executableFolder() + u'/';
}

QString tXDServer::ServerEXE() const
{
    return executablePath();
}

txDNSService* tXDServer::dns()
{
    // The client is made once, so a later change to DNSServiceURL does not reach it.
    if (!m_dns) {
        m_dns.reset(newService<txDNSService>());
        m_dns->SetURI(DNSServiceURL);
    }
    return m_dns.get();
}

bool tXDServer::GetLinkedHosts(QStringList* alist)
{
    QStringList own;
    // Hosts go into the caller's list when one is given, otherwise into a local one that is thrown
    // away.
    QStringList& list = alist ? *alist : own;
    try {
        txDNSService* client = dns();
        // Only the first address is asked about; with no addresses, value(0) gives an empty
        // string.
        const QString ip = (deviceIPs ? deviceIPs() : deviceInfoIPs()).value(0);
        const std::unique_ptr<tHostIPList> hosts = client->GetLinkedHosts(ip);
        int added = 0;
        // A null answer adds nothing, and the function returns false.
        if (hosts)
            for (const tHostIP* h : std::as_const(hosts->items)) {
                list << h->Hostname;
                ++added;
                vyrn().Send(QStringLiteral("Linked Host"), h->Hostname);
            }
        return added > 0;
    } catch (...) {
        vyrn().error(QStringLiteral("GetLinkedHosts"), currentExceptionText());
        return false;
    }
}

QStringList tXDServer::GetAllURLS()
{
    const QString base = getServerURL();
    vyrn().Send(QStringLiteral("Getting all URLs"), base);
    QStringList list;
    GetLinkedHosts(&list);
    // The configured hostname is moved to the front; removeOne drops only its first earlier copy.
    if (!hostname.isEmpty()) {
        list.removeOne(hostname);
        list.prepend(hostname);
    }
    const QStringList ips = deviceIPs ? deviceIPs() : deviceInfoIPs();
    vyrn().Send(QStringLiteral("IPL"), ips);
    list << ips;
    if (!list.contains(QStringLiteral("127.0.0.1")))
        list << QStringLiteral("127.0.0.1");

    const QString scheme = useSSL ? QStringLiteral("https://") : QStringLiteral("http://");
    const QString wildcard = scheme + u'+';
    // The count is fixed before the loop, because without TLS each pass appends an entry, and the
    // loop must visit only the original hosts.
    const qsizetype hosts = list.size();
    for (qsizetype i = 0; i < hosts; ++i) {
        const QString h = list.at(i);
        QString url = base;
        if (const qsizetype at = url.indexOf(wildcard, 0, Qt::CaseInsensitive); at >= 0)
            url.replace(at, wildcard.size(), scheme + urlHost(h));
        if (useSSL) {
            list[i] = h + u'=' + withoutPort(url, 443);
        } else {
            list << h + u'=' + url;
            list[i] = h + u'=' + withoutPort(withoutPort(url, 80), 443);
        }
    }
    vyrn().Send(QStringLiteral("all URLs"), list);
    return list;
}

QString tXDServer::GetIPFromURI(const QString& aURI) const
{
    // Gives an empty host when the text does not parse as a URL with a host.
    return QUrl(aURI).host();
}

QString tXDServer::GetURIFromIP(const QString&) const
{
    return {};
}
