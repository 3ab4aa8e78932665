#pragma once
// WebFixtureProcess: the web-service fixture (tools/webfixture) as a child process of a test.
// Started with its CA files in a folder of the test's, driven through its control lines, stopped by
// stop() or the destructor (it also ends when the test dies, since its stdin closes). Waits are
// bounded and keep the test's own event loop turning, so a WebSocket client in the test gets its
// events while the test waits for the peer.
#include "tests/support/peers/peerprocess.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One request as the fixture received it.
struct FixtureRequest {
    QByteArray method;
    QByteArray target; // path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    QByteArray query() const { return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1); }
    // Every value sent under that name (compared without regard to case), in order.
    QByteArrayList values(const QByteArray& name) const
    {
        QByteArrayList r;
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                r << h.second;
        return r;
    }
    bool has(const QByteArray& name) const { return !values(name).isEmpty(); }
};

struct FixtureFrame {
    int connection = 0;
    QString text;
};

class WebFixtureProcess {
public:
    WebFixtureProcess() = default;
    ~WebFixtureProcess() { stop(); }
    WebFixtureProcess(const WebFixtureProcess&) = delete;
    WebFixtureProcess& operator=(const WebFixtureProcess&) = delete;

    static QString program() { return PeerProcess::toolPath(QStringLiteral("webfixture/webfixture")); }

    // Starts the fixture; its CA files go into `dir`.
    bool start(const QString& dir, int timeoutMs = 10000)
    {
        m_peer.setTurnEventLoop(true);
        m_peer.setExitLine("exit\n");
        if (!m_peer.start(program(), {QStringLiteral("--dir"), dir, QStringLiteral("--quit-on-eof")}))
            return false;
        return m_peer.waitForReady(QDeadlineTimer(timeoutMs), [this](const QByteArray& key, const QByteArray& value) {
            if (key == "CA")
                m_ca = QString::fromLocal8Bit(value);
            else if (key == "OTHERCA")
                m_otherCa = QString::fromLocal8Bit(value);
            else if (key == "PORT")
                m_httpsPort = quint16(value.toUInt());
            else if (key == "HTTPPORT")
                m_httpPort = quint16(value.toUInt());
            else if (key == "WSSPORT")
                m_wssPort = quint16(value.toUInt());
            else if (key == "WSPORT")
                m_wsPort = quint16(value.toUInt());
            else if (key == "SILENTPORT")
                m_silentPort = quint16(value.toUInt());
        });
    }

    QString errorString() const { return m_peer.errorString(); }
    QString caFile() const { return m_ca; }
    QString otherCaFile() const { return m_otherCa; }
    quint16 httpsPort() const { return m_httpsPort; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 wssPort() const { return m_wssPort; }
    quint16 wsPort() const { return m_wsPort; }
    quint16 silentPort() const { return m_silentPort; }
    QString httpsBase() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_httpsPort); }
    QString httpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort); }

    // One control line and its answer lines (the first line, and the records it announces).
    QByteArrayList control(const QByteArray& line, int timeoutMs = 5000)
    {
        m_peer.writeLine(line);
        const QDeadlineTimer deadline(timeoutMs);
        QByteArrayList out;
        const QByteArray first = nextLine(deadline);
        if (first.isEmpty()) {
            m_peer.fail(QStringLiteral("no answer to \"%1\"").arg(QString::fromUtf8(line)));
            return out;
        }
        out << first;
        int more = 0;
        if (first.startsWith("REQUESTS ") || first.startsWith("FRAMES "))
            more = first.mid(first.indexOf(' ') + 1).toInt();
        for (int i = 0; i < more; ++i)
            out << nextLine(deadline);
        return out;
    }
    bool ok(const QByteArray& line) { return control(line).value(0).startsWith("OK"); }

    // A canned answer; method "*" answers any method. With `times` > 0, only the next that many
    // requests get it; later ones are served as before.
    bool answer(const QByteArray& method, const QByteArray& path, int status, const QByteArray& body = {},
                const QByteArray& reason = {}, int times = 0)
    {
        return ok("answer " + method + ' ' + path + ' ' + QByteArray::number(status) + ' ' +
                  (reason.isEmpty() ? QByteArray("-") : reason.toPercentEncoding()) + ' ' +
                  (body.isEmpty() ? QByteArray("-") : body.toBase64()) +
                  (times > 0 ? ' ' + QByteArray::number(times) : QByteArray()));
    }
    bool stall(const QByteArray& method, const QByteArray& path, int bytesBeforeStall = -1, const QByteArray& body = {})
    {
        return ok("stall " + method + ' ' + path + ' ' + QByteArray::number(bytesBeforeStall) +
                  (body.isEmpty() ? QByteArray() : ' ' + body.toBase64()));
    }
    bool slow(const QByteArray& method, const QByteArray& path, int bytes, int intervalMs)
    {
        return ok("slow " + method + ' ' + path + ' ' + QByteArray::number(bytes) + ' ' +
                  QByteArray::number(intervalMs));
    }
    bool sized(const QByteArray& method, const QByteArray& path, int bytes)
    {
        return ok("size " + method + ' ' + path + ' ' + QByteArray::number(bytes));
    }
    bool drop(const QByteArray& method, const QByteArray& path) { return ok("drop " + method + ' ' + path); }
    // 200 with a body of `prefix`, `unit` as many times as fit and `suffix`, at most `bytes` in
    // all; the body's length, or -1.
    qint64 fill(const QByteArray& method, const QByteArray& path, qint64 bytes, const QByteArray& prefix,
                const QByteArray& unit, const QByteArray& suffix)
    {
        const auto part = [](const QByteArray& b) { return b.isEmpty() ? QByteArray("-") : b.toBase64(); };
        const QByteArray a = control("fill " + method + ' ' + path + ' ' + QByteArray::number(bytes) + ' ' +
                                     part(prefix) + ' ' + part(unit) + ' ' + part(suffix))
                                 .value(0);
        return a.startsWith("OK fill ") ? a.mid(8).toLongLong() : -1;
    }
    // Back to no routes, no recorded requests, the loaded tables and zones, no side channel.
    bool clear() { return ok("clear"); }

    // The table and DNS services the fixture plays: tables from <dir>/tables, zones from
    // <dir>/zones.json (see tools/webfixture/tablestore.h).
    bool load(const QString& dir) { return ok("load " + dir.toLocal8Bit()); }
    // What HasWS and WSConnectInfo answer: "off", "ws" or "wss" (the fixture's own endpoint).
    bool wsInfo(const QByteArray& mode) { return ok("wsinfo " + mode); }
    // Sends the table service's change notice of `table`; the number of connections it went to.
    int hot(const QString& table)
    {
        const QByteArray a = control("hot " + table.toUtf8()).value(0);
        return a.startsWith("OK hot ") ? a.mid(7).toInt() : -1;
    }

    QList<FixtureRequest> requests()
    {
        QList<FixtureRequest> r;
        const QByteArrayList lines = control("requests");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromBase64(lines[i].mid(4))).object();
            FixtureRequest q;
            q.method = o.value(QLatin1String("method")).toString().toLatin1();
            q.target = o.value(QLatin1String("target")).toString().toUtf8();
            for (const QJsonValue& h : o.value(QLatin1String("headers")).toArray())
                q.headers.append({h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toUtf8()});
            q.body = QByteArray::fromBase64(o.value(QLatin1String("body")).toString().toLatin1());
            r << q;
        }
        return r;
    }

    QList<FixtureFrame> frames()
    {
        QList<FixtureFrame> r;
        const QByteArrayList lines = control("frames");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArrayList w = lines[i].split(' ');
            r.append({w.value(1).toInt(), QString::fromUtf8(QByteArray::fromBase64(w.value(2)))});
        }
        return r;
    }
    // Asks until at least n frames have arrived or the time is up.
    QList<FixtureFrame> waitFrames(int n, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QList<FixtureFrame> r = frames();
        while (r.size() < n && !deadline.hasExpired()) {
            settle(20);
            r = frames();
        }
        return r;
    }

    struct WsCounts {
        int opened = -1, closed = -1, open = -1, silent = -1;
    };
    WsCounts ws()
    {
        WsCounts c;
        for (const QByteArray& kv : control("ws").value(0).mid(3).split(' ')) {
            const QByteArray k = kv.left(kv.indexOf('='));
            const int v = kv.mid(kv.indexOf('=') + 1).toInt();
            if (k == "opened")
                c.opened = v;
            else if (k == "closed")
                c.closed = v;
            else if (k == "open")
                c.open = v;
            else if (k == "silent")
                c.silent = v;
        }
        return c;
    }
    QStringList wsPaths()
    {
        const QByteArray line = control("wspaths").value(0);
        return QString::fromUtf8(line.mid(8)).split(u' ', Qt::SkipEmptyParts);
    }
    // What the silent port answers a request's head with: "quiet" (nothing), "status" (a 101
    // status line without end), "line" (the status line, then one header line without end) or
    // "headers" (the status line, then header lines without end).
    bool silentMode(const QByteArray& mode) { return ok("silent " + mode); }
    // Sends a text frame to every open WebSocket connection; the number it went to, or -1.
    int wsSend(const QString& text)
    {
        const QByteArray a = control("wssend " + text.toUtf8().toBase64()).value(0);
        return a.startsWith("OK wssend ") ? a.mid(10).toInt() : -1;
    }

    // Turns the test's event loop for `ms`, reading what the fixture says meanwhile.
    void settle(int ms) { m_peer.settle(ms); }

    bool stop(int timeoutMs = 3000) { return m_peer.stop(timeoutMs); }

private:
    QByteArray nextLine(const QDeadlineTimer& deadline) { return m_peer.readLine(deadline); }

    PeerProcess m_peer;
    QString m_ca;
    QString m_otherCa;
    quint16 m_httpsPort = 0;
    quint16 m_httpPort = 0;
    quint16 m_wssPort = 0;
    quint16 m_wsPort = 0;
    quint16 m_silentPort = 0;
};
