#pragma once
// FsServer: the fixture's HTTPS side, the file service's routes and the icon store.
// The iFS routes (<base>/FS/<Operation>, the wire convention of the contract description) and the
// icon store under /icons/. Connections stay open for further requests as a web server keeps them
// (an answer whose body is streamed, dripped, stalled or cut short closes its connection instead);
// every request and every connection is counted. A second port accepts connections and never
// answers.
#include "tools/fsfixture/fsstore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>

#include <utility>

class HttpConnections;
class QSslServer;
class QTcpServer;
class QTcpSocket;

// Ways to misbehave, for the tests of clients that must stay bounded.
struct FsMisbehaviour {
    int iconDripMs = 0; // icon answers' bodies go out one byte per that many ms
    int apiDripMs = 0; // file-service answers' bodies the same
    bool iconStall = false; // icon answers announce 5,000,000 bytes, send 111, then stall
    // File downloads go out fileDripBytes every fileDripMs ms (0: at once), their head at once.
    qint64 fileDripBytes = 0;
    int fileDripMs = 0;
};

struct FsRequest {
    QByteArray method;
    QByteArray target;
    qsizetype bodyBytes = 0;
    int status = 0;
};

class FsServer : public QObject {
    Q_OBJECT
public:
    FsServer(const QSslConfiguration& tls, FsStore& store, QString iconsRoot, QObject* parent = nullptr);
    void setMisbehaviour(const FsMisbehaviour& m) { m_misbehaviour = m; }
    bool listen(QString* error);
    quint16 port() const;
    quint16 silentPort() const;

    const QList<FsRequest>& requests() const { return m_requests; }
    // The TLS connections taken.
    int connections() const;
    void clear();
    // From now on a file body (a download) breaks off after `bytes` bytes, its Content-Length
    // still announcing the whole; a negative value sends whole bodies again.
    void setTruncate(qint64 bytes) { m_truncateAt = bytes; }

private:
    struct Answer {
        Answer(int s, QByteArray b, QByteArray type, QString f = {})
            : status(s), body(std::move(b)), contentType(std::move(type)), file(std::move(f))
        {}
        int status = 200;
        QByteArray body;
        QByteArray contentType;
        QString file; // the body is read from it while it is sent
    };
    Answer route(const QByteArray& method, const QByteArray& target, const QByteArray& body);
    Answer icon(const QByteArray& path);
    // True when the connection stays open for the next request.
    bool write(QTcpSocket* socket, const Answer& a, bool isIcon, bool keepAlive);
    // `bytes` of `source` (which the socket then owns), `step` bytes every `intervalMs` ms; the
    // connection closes at the tick after the last.
    void drip(QTcpSocket* socket, QIODevice* source, qint64 bytes, qint64 step, int intervalMs);
    void sendFile(QTcpSocket* socket, const QString& path, qint64 bytes);

    QSslServer* m_tls = nullptr;
    QTcpServer* m_silent = nullptr;
    QList<QTcpSocket*> m_silentSockets;
    FsStore& m_store;
    QString m_icons;
    HttpConnections* m_connections = nullptr;
    QList<FsRequest> m_requests;
    qint64 m_truncateAt = -1;
    FsMisbehaviour m_misbehaviour;
};
