// webfixture: the maker's web services and a service's WebSocket side channel, played on
// loopback for the tests of the downloader and the service clients. Besides canned answers it
// plays the table service (DBService) and the DNS service (DNSService) from files of the test's
// (see tablestore.h and zonestore.h), under any base path; a canned answer for a route takes
// precedence, so a test can make any operation stall, drop or fail.
//
// At start it makes a CA and a server certificate (and a second, unrelated CA), writes
// <dir>/ca.pem and <dir>/other-ca.pem, listens on free loopback ports and prints, one per line:
//   CA <path>  OTHERCA <path>  PORT <https>  HTTPPORT <http>  WSSPORT <wss>  WSPORT <ws>
//   SILENTPORT <tcp that accepts and never answers>  READY
//
// Control lines on stdin, each answered on stdout ("OK ...", or "ERROR <why>"):
//   answer <method> <path> <status> <reason|-> <body|-> [n]   a canned answer; method "*" for any.
//                                     reason is percent-encoded, body base64; "-": usual / empty;
//                                     with n, the first n requests only
//   size <method> <path> <bytes>      200 with a body of that many bytes ("z")
//   stall <method> <path> <n> [body]  after n body bytes nothing more comes (n = -1: not even
//                                     the status line); the body defaults to n + 100 bytes
//   slow <method> <path> <bytes> <ms> 200, then one body byte every <ms>
//   fill <method> <path> <bytes> <prefix> <unit> <suffix>   200 with a body of prefix, unit as
//                                     many times as fit and suffix, at most <bytes> in all
//                                     (each part base64, "-" for none): an answer made of many
//                                     small elements, or of one long one
//   drop <method> <path>              closes the connection without an answer
//   load <dir>                        the table files of <dir>/tables and the zones of
//                                     <dir>/zones.json: "OK load <tables>"
//   wsinfo off|ws|wss                 HasWS false (WSConnectInfo 204), or true with the
//                                     fixture's plain or TLS WebSocket endpoint
//   plexo <rows> <bytes> <mac>        USERS, CUSTOMERS, LINKUsersDevices and DEVICES with <rows>
//                                     made-up rows each, every answer padded to just under <bytes>
//                                     as sent; the device with address <mac> is linked to a user
//                                     (tablestore.h): "OK plexo <rows> <longest answer's bytes>"
//   hot <table>                       sends the table service's change notice of <table> to every
//                                     open WebSocket connection: "OK hot <n>"
//   clear                             forgets routes and recorded requests; the tables and zones
//                                     as loaded, no side channel, a quiet silent port
//   requests                          "REQUESTS <n>", then n lines "REQ <base64 of JSON:
//                                     {"method","target","headers":[[name,value],...],"body"}>"
//   frames                            "FRAMES <n>", then n lines "FRAME <connection> <base64>"
//   ws                                "WS opened=<n> closed=<n> open=<n> silent=<n>"
//   wspaths                           "WSPATHS <path> ..." of the connections in order
//   wssend <base64>                   sends a text frame to every open connection
//   wsdrop                            closes every open WebSocket connection
//   silent quiet|status|line|headers  what the silent port answers a request's head with:
//                                     nothing (the default); "HTTP/1.1 101 Switching Protocols"
//                                     and that line never ends; the status line and one header
//                                     line that never ends; or header lines without end
//   exit                              "BYE", then the program ends
// A path not in the table answers 404; a path known for other methods only, 405.
#include "tools/common/controlchannel.h"
#include "tools/common/peerio.h"
#include "tools/common/testcerts.h"
#include "services/client/dns/idnsservice.h"
#include "services/client/table/hotnotice.h"
#include "services/client/table/idbservice.h"
#include "services/client/ws/twsmessage.h"
#include "tools/webfixture/httpfixture.h"
#include "tools/webfixture/servicedispatch.h"
#include "tools/webfixture/tablestore.h"
#include "tools/webfixture/wspeer.h"
#include "tools/webfixture/zonestore.h"

#include <QByteArrayList>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
class Control {
public:
    Control(HttpFixture& http, WsPeer& ws, TableStore& tables, ZoneStore& zones)
        : m_http(http), m_ws(ws), m_tables(tables), m_zones(zones)
    {}

    // Runs one line; returns the answer lines.
    QByteArrayList execute(const QByteArray& line)
    {
        const QByteArrayList w = line.simplified().split(' ');
        const QByteArray verb = w.value(0);
        if (verb == "exit")
            return {"BYE"};
        if (QByteArrayList done = routeCommand(w, line); !done.isEmpty())
            return done;
        if (QByteArrayList done = wsCommand(w, line); !done.isEmpty())
            return done;
        if (verb == "load" && w.size() == 2) {
            QString error;
            const QString dir = QString::fromLocal8Bit(w[1]);
            if (!m_tables.load(dir, &error) || !m_zones.load(dir, &error))
                return {"ERROR " + error.toUtf8()};
            return {"OK load"};
        }
        if (verb == "plexo" && w.size() == 4) {
            qint64 largest = 0;
            QString error;
            if (!m_tables.makePlexo(w[1].toInt(), w[2].toLongLong(), QString::fromUtf8(w[3]), &largest, &error))
                return {"ERROR " + error.toUtf8()};
            return {"OK plexo " + w[1] + ' ' + QByteArray::number(largest)};
        }
        if (verb == "wsinfo" && w.size() == 2 && (w[1] == "off" || w[1] == "ws" || w[1] == "wss")) {
            m_tables.setWsMode(w[1] == "off"      ? TableStore::WsMode::Off
                                   : w[1] == "ws" ? TableStore::WsMode::Plain
                                                  : TableStore::WsMode::Tls);
            return {"OK " + line.simplified()};
        }
        if (verb == "clear") {
            m_http.clear();
            m_ws.clear();
            m_tables.reset();
            m_zones.reset();
            return {"OK clear"};
        }
        if (verb == "requests") {
            QByteArrayList out {"REQUESTS " + QByteArray::number(m_http.requests().size())};
            for (const RecordedRequest& r : m_http.requests()) {
                QJsonArray headers;
                for (const auto& h : r.headers)
                    headers.append(QJsonArray {QString::fromLatin1(h.first), QString::fromUtf8(h.second)});
                const QJsonObject o {{QStringLiteral("method"), QString::fromLatin1(r.method)},
                                     {QStringLiteral("target"), QString::fromUtf8(r.target)},
                                     {QStringLiteral("headers"), headers},
                                     {QStringLiteral("body"), QString::fromLatin1(r.body.toBase64())}};
                out << "REQ " + QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64();
            }
            return out;
        }
        return {"ERROR unknown command: " + line.simplified()};
    }

private:
    // answer, size, stall, fill, slow and drop: how the HTTP server answers a route from now on.
    // Nothing for any other line.
    QByteArrayList routeCommand(const QByteArrayList& w, const QByteArray& line)
    {
        const QByteArray verb = w.value(0);
        if (verb == "answer" && (w.size() == 6 || w.size() == 7)) {
            FixtureRoute r;
            r.times = w.size() == 7 ? qMax(1, w[6].toInt()) : -1;
            r.status = w[3].toInt();
            r.reason = w[4] == "-" ? QByteArray() : QByteArray::fromPercentEncoding(w[4]);
            r.body = w[5] == "-" ? QByteArray() : QByteArray::fromBase64(w[5]);
            m_http.setRoute(w[1], w[2], r);
            return {"OK " + line.simplified()};
        }
        if (verb == "size" && w.size() == 4) {
            FixtureRoute r;
            r.body = QByteArray(w[3].toInt(), 'z');
            m_http.setRoute(w[1], w[2], r);
            return {"OK " + line.simplified()};
        }
        if (verb == "stall" && (w.size() == 4 || w.size() == 5)) {
            FixtureRoute r;
            r.mode = FixtureRoute::Mode::Stall;
            r.stallAfterBytes = w[3].toInt();
            r.body = w.size() == 5 ? QByteArray::fromBase64(w[4]) : QByteArray(qMax(0, r.stallAfterBytes) + 100, 'z');
            m_http.setRoute(w[1], w[2], r);
            return {"OK " + line.simplified()};
        }
        if (verb == "fill" && w.size() == 7) {
            const auto part = [](const QByteArray& b64) {
                return b64 == "-" ? QByteArray() : QByteArray::fromBase64(b64);
            };
            const QByteArray prefix = part(w[4]), unit = part(w[5]), suffix = part(w[6]);
            const qint64 room = w[3].toLongLong() - prefix.size() - suffix.size();
            if (unit.isEmpty() || room < 0)
                return {"ERROR fill: no room for the parts"};
            FixtureRoute r;
            r.body = prefix + unit.repeated(qsizetype(room / unit.size())) + suffix;
            m_http.setRoute(w[1], w[2], r);
            return {"OK fill " + QByteArray::number(r.body.size())};
        }
        if (verb == "slow" && w.size() == 5) {
            FixtureRoute r;
            r.mode = FixtureRoute::Mode::Slow;
            r.body = QByteArray(w[3].toInt(), 's');
            r.intervalMs = w[4].toInt();
            m_http.setRoute(w[1], w[2], r);
            return {"OK " + line.simplified()};
        }
        if (verb == "drop" && w.size() == 3) {
            FixtureRoute r;
            r.mode = FixtureRoute::Mode::Drop;
            m_http.setRoute(w[1], w[2], r);
            return {"OK " + line.simplified()};
        }
        return {};
    }

    // The WebSocket side: a table's notice, what the peers sent and how many came and went,
    // text to every peer, the silent listener's manner, and dropping every peer. Nothing for any
    // other line.
    QByteArrayList wsCommand(const QByteArrayList& w, const QByteArray& line)
    {
        const QByteArray verb = w.value(0);
        if (verb == "hot" && w.size() == 2) {
            const std::unique_ptr<twsMessage> notice = newHotNotice(QString::fromUtf8(w[1]));
            return {"OK hot " + QByteArray::number(m_ws.send(notice->GetJson()))};
        }
        if (verb == "frames") {
            QByteArrayList out {"FRAMES " + QByteArray::number(m_ws.frames().size())};
            for (const WsPeer::Frame& f : m_ws.frames())
                out << "FRAME " + QByteArray::number(f.connection) + ' ' + f.text.toUtf8().toBase64();
            return out;
        }
        if (verb == "ws") {
            return {QStringLiteral("WS opened=%1 closed=%2 open=%3 silent=%4")
                        .arg(m_ws.opened())
                        .arg(m_ws.closed())
                        .arg(m_ws.opened() - m_ws.closed())
                        .arg(m_ws.silentAccepted())
                        .toUtf8()};
        }
        if (verb == "wspaths")
            return {("WSPATHS " + m_ws.paths().join(u' ')).toUtf8().trimmed()};
        if (verb == "wssend" && w.size() == 2)
            return {"OK wssend " + QByteArray::number(m_ws.send(QString::fromUtf8(QByteArray::fromBase64(w[1]))))};
        if (verb == "silent" && w.size() == 2) {
            static const QHash<QByteArray, WsPeer::SilentMode> modes = {
                {"quiet", WsPeer::SilentMode::Quiet},
                {"status", WsPeer::SilentMode::EndlessStatus},
                {"line", WsPeer::SilentMode::EndlessLine},
                {"headers", WsPeer::SilentMode::EndlessHeaders}};
            if (!modes.contains(w[1]))
                return {"ERROR unknown silent mode: " + w[1]};
            m_ws.setSilentMode(modes.value(w[1]));
            return {"OK " + line.simplified()};
        }
        if (verb == "wsdrop")
            return {"OK wsdrop " + QByteArray::number(m_ws.dropAll())};
        return {};
    }

    HttpFixture& m_http;
    WsPeer& m_ws;
    TableStore& m_tables;
    ZoneStore& m_zones;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Web-service and WebSocket peer for tests, on loopback."));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder for ca.pem and other-ca.pem."),
                                       QStringLiteral("folder"));
    const QCommandLineOption quitOnEof = quitOnEofOption();
    parser.addOption(dirOption);
    parser.addOption(quitOnEof);
    parser.process(app);

    const QString dir = parser.value(dirOption);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        say("ERROR --dir <folder> is needed");
        return 2;
    }
    TestCerts certs;
    QString error;
    if (!makeTestCertsIn(dir, true, &certs, &error)) {
        say("ERROR " + error.toUtf8());
        return 1;
    }

    const QSslConfiguration tls = serverTls(certs);
    HttpFixture http(tls);
    WsPeer ws(tls);
    if (!http.listen(&error) || !ws.listen(&error)) {
        say("ERROR " + error.toUtf8());
        return 1;
    }
    say("CA " + certs.caFile.toUtf8());
    say("OTHERCA " + certs.otherCaFile.toUtf8());
    say("PORT " + QByteArray::number(http.tlsPort()));
    say("HTTPPORT " + QByteArray::number(http.plainPort()));
    say("WSSPORT " + QByteArray::number(ws.tlsPort()));
    say("WSPORT " + QByteArray::number(ws.plainPort()));
    say("SILENTPORT " + QByteArray::number(ws.silentPort()));
    say("READY");

    TableStore tables;
    tables.setWsPorts(ws.plainPort(), ws.tlsPort());
    ZoneStore zones;
    ServiceDispatch services;
    services.serve(IDBServiceContract(), tables.handlers());
    services.serve(IDNSServiceContract(), zones.handlers());
    http.setResponder([&services](const RecordedRequest& r) -> std::optional<FixtureRoute> {
        const std::optional<WireAnswer> a = services.answer(r.method, r.target, r.body);
        if (!a)
            return std::nullopt;
        FixtureRoute route;
        route.status = a->status;
        route.body = a->body;
        return route;
    });

    Control control(http, ws, tables, zones);
    const ControlChannel channel(parser.isSet(quitOnEof), [&](const QByteArray& line) {
        const QByteArrayList answer = control.execute(line);
        for (const QByteArray& a : answer)
            say(a);
        if (answer.value(0) == "BYE") {
            app.quit();
            return false;
        }
        return true;
    });
    return app.exec();
}
