/*
 * A WebSocket side-channel client built on QWebSocket. create makes the socket with frame-size
 * caps and routes its connected, disconnected and text-frame signals into handlers whose
 * exceptions are logged instead of escaping. connect builds the ws/wss URL and TLS setup, then
 * runs a local event loop until one of five outcomes: connected, socket error, TLS error,
 * time-out, or a handshake head over the cap. Any failure aborts the socket and fires ceError.
 * Connecting runs ClientConnect, which sends the init message and fires CeCon. Text frames are
 * parsed by CLientMessage only while message checking is on.
 */
#include "services/client/ws/twsclient.h"

#include "core/boundedtext.h"
#include "core/exceptiontext.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "logging/deviceinfo/devicefacts.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "services/client/diagnostics.h"
#include "services/client/ws/twsmessage.h"

#include <QEventLoop>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

ZR_REGISTER(tWSClient, "x.ws")
{
    c.prop("init2", &tWSClient::init2);
}

namespace {
// Keeps an exception from a handler inside the slot it ran in.
template<class F> void guarded(TObject& o, const char* where, F&& f)
{
    try {
        f();
    } catch (...) {
        o.vyrn().error(QString::fromUtf8(where), currentExceptionText());
    }
}
} // namespace

QString deviceInfoJson()
{
    TLogInfoSource* info = logInfo();
    if (!info)
        return QStringLiteral("{}");
    info->GetInfoIf();
    // The info source is serialised only if it is also a TObject; otherwise, or when the text is
    // empty, the result is "{}".
    auto* obj = dynamic_cast<TObject*>(info);
    const QString json = obj ? xj(obj, true) : QString();
    return json.isEmpty() ? QStringLiteral("{}") : json;
}

tWSClient::~tWSClient()
{
    if (m_socket) {
        m_socket->disconnect(); // no events into a half-destroyed client
        // abort drops the connection at once, without a closing handshake, before the socket is
        // deleted.
        m_socket->abort();
        delete m_socket;
    }
}

void tWSClient::create()
{
    inherited::create();
    // No Qt parent: the client owns the socket and deletes it in the destructor.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    m_socket->setMaxAllowedIncomingFrameSize(quint64(MaxFrameBytes));
    m_socket->setMaxAllowedIncomingMessageSize(quint64(MaxFrameBytes));
    // The socket is the context object, so these connections end with the socket; the destructor
    // also cuts them first.
    QObject::connect(m_socket, &QWebSocket::connected, m_socket, [this] {
        guarded(*this, "ClientConnect", [this] {
            bool accept = true;
            ClientHandShakeResponse(accept);
            ClientConnect();
        });
    });
    QObject::connect(m_socket, &QWebSocket::disconnected, m_socket,
                     [this] { guarded(*this, "ClientDisconnect", [this] { ClientDisconnect(); }); });
    // While checking is off, frames are dropped here and never parsed.
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket, [this](const QString& frame) {
        if (m_checkMessages)
            guarded(*this, "CLientMessage", [&] { CLientMessage(frame); });
    });
    // These repeat the member initialisers, so any host, port or time-out set before create is
    // reset.
    m_host = QStringLiteral("127.0.0.1");
    m_port = 5420;
    m_connectTimeoutMs = 1200;
    m_checkMessages = false;
    init2 = true;
}

bool tWSClient::isActive() const
{
    // Connecting and closing count as active; only the unconnected state does not.
    return m_socket && m_socket->state() != QAbstractSocket::UnconnectedState;
}

void tWSClient::connect()
{
    inherited::connect();
    if (!m_socket || m_socket->state() == QAbstractSocket::ConnectedState)
        return;
    QUrl url;
    url.setScheme(m_useSSL ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(m_host);
    url.setPort(m_port);
    // The path always starts with a slash: "api" becomes "/api", and the default "/" stays as it
    // is.
    url.setPath(m_path.startsWith(u'/') ? m_path : u'/' + m_path);
    QNetworkRequest request(url);

    if (m_useSSL) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // setCaCertificates replaces the CA list, so when a CA file is set only its certificates
        // are trusted; otherwise the default list stays.
        const QString ca = httpCaFile();
        if (!ca.isEmpty())
            tls.setCaCertificates(QSslCertificate::fromPath(ca, QSsl::Pem));
        m_socket->setSslConfiguration(tls);
    }
    // The lines are only logged; QWebSocket writes its own request.
    ClientHandShake({QStringLiteral("GET %1 HTTP/1.1").arg(url.path()),
                     QStringLiteral("Host: %1:%2").arg(m_host).arg(m_port), QStringLiteral("Upgrade: websocket"),
                     QStringLiteral("Connection: Upgrade"), QStringLiteral("Sec-WebSocket-Version: 13")});

    QString failure;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        failure = QStringLiteral("Connect time-out after %1 ms (%2)").arg(m_connectTimeoutMs).arg(url.toString());
        loop.quit();
    });
    // Each connection is kept so it can be removed after the loop, because the lambdas capture
    // locals by reference.
    const auto done = QObject::connect(m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    const auto failed = QObject::connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                                         &loop, [&](QAbstractSocket::SocketError) {
                                             // Keeps an earlier failure text, such as the TLS one,
                                             // instead of replacing it with the socket's error
                                             // string.
                                             if (failure.isEmpty())
                                                 failure = m_socket->errorString();
                                             loop.quit();
                                         });
    const auto tlsFailed =
        QObject::connect(m_socket, &QWebSocket::sslErrors, &loop, [&](const QList<QSslError>& errors) {
            QStringList texts;
            for (const QSslError& e : errors)
                texts << e.errorString();
            failure = QStringLiteral("TLS: ") + texts.join(QStringLiteral("; "));
            loop.quit();
        });
    limit.start(m_connectTimeoutMs);
    // A direct QTcpSocket child that appears during open() is taken as the wire. When none
    // appears, no head limit is applied.
    const QList<QTcpSocket*> earlier = m_socket->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    m_socket->open(request);
    // The socket keeps the server's answer until its head is whole, however long it grows; so
    // the wire under it takes no more than the cap, and a head that fills it is refused.
    QPointer<QTcpSocket> wire;
    for (QTcpSocket* s : m_socket->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly))
        if (!earlier.contains(s))
            wire = s;
    bool headTooLong = false;
    QMetaObject::Connection headWatch;
    if (wire) {
        // One byte over the cap is let into the buffer, so peek can see that the head has
        // overflowed.
        wire->setReadBufferSize(MaxHandshakeHeadBytes + 1);
        headWatch = QObject::connect(wire, &QIODevice::readyRead, &loop, [&] {
            // Once connected, or already refused, the watch does nothing.
            if (headTooLong || !wire || m_socket->state() == QAbstractSocket::ConnectedState)
                return;
            const QByteArray seen = wire->peek(MaxHandshakeHeadBytes + 1);
            const qsizetype end = seen.indexOf("\r\n\r\n");
            // With a 16384-byte cap: 10000 bytes seen means keep waiting. 16385 bytes with
            // "\r\n\r\n" at 200 gives 204 ≤ 16384, so the head is whole and accepted. 16385 bytes
            // with no terminator inside the cap is refused.
            if (seen.size() <= MaxHandshakeHeadBytes || (end >= 0 && end + 4 <= MaxHandshakeHeadBytes))
                return;
            headTooLong = true;
            failure =
                QStringLiteral("Handshake head over %1 bytes (%2)").arg(MaxHandshakeHeadBytes).arg(url.toString());
            loop.quit();
        });
    }
    // The connection or a failure may already have happened during open(); the loop then does not
    // run. User input stays out while it runs.
    if (m_socket->state() != QAbstractSocket::ConnectedState && failure.isEmpty())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Disconnected before the captured locals go out of scope.
    QObject::disconnect(done);
    QObject::disconnect(failed);
    QObject::disconnect(tlsFailed);
    QObject::disconnect(headWatch);

    // A refused head fails the call even if the socket reached the connected state meanwhile.
    if (m_socket->state() != QAbstractSocket::ConnectedState || headTooLong) {
        if (failure.isEmpty())
            failure = QStringLiteral("Not connected (%1)").arg(url.toString());
        m_socket->abort();
        if (headTooLong)
            vyrn().error(QStringLiteral("WebSocket handshake refused"), failure);
        else
            vyrn().Send(failure);
        // Watchers get ceError with the failure text; connect itself never throws.
        DoEvent(twcEventType::ceError, nullptr, failure);
    } else if (wire) {
        // Restores the socket's own buffer size, so later reads are no longer held to the
        // handshake cap.
        wire->setReadBufferSize(m_socket->readBufferSize()); // frames have caps of their own
    }
}

void tWSClient::disConnect()
{
    inherited::disConnect();
    // isActive also covers a socket that is still opening, so an attempt in progress is closed
    // too.
    if (isActive())
        m_socket->close();
}

void tWSClient::Send(twsMessage* aMsg)
{
    inherited::Send(aMsg);
    if (!aMsg)
        return;
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        vyrn().Send(QStringLiteral("Send: the WebSocket is not open"));
        return;
    }
    const QString frame = aMsg->GetJson();
    // The return is the byte count; 0 for an empty frame is not treated as an error.
    if (m_socket->sendTextMessage(frame) <= 0 && !frame.isEmpty()) {
        vyrn().Send(QStringLiteral("Send: ") + m_socket->errorString());
        return;
    }
    m_socket->flush();
}

void tWSClient::DoInit()
{
    std::unique_ptr<twsMessage> m;
    // init2 is on unless changed after create, which sets it to true.
    if (init2) {
        m = twsMessage::newMsg(QStringLiteral("mkinit2"));
        m->DataString = deviceInfoJson();
    } else {
        m = twsMessage::newMsg(QStringLiteral("mkinit"));
        m->DataString = vyrnOf(*this).getInfoStr();
    }
    // Send stamps the guid; the message is freed when DoInit returns.
    Send(m.get());
}

void tWSClient::ClientConnect()
{
    // Set before the init is sent, so a later disconnect is reported as ceDisCon.
    m_connected = true;
    DoInit();
    DoEvent(twcEventType::CeCon, nullptr, QString());
}

void tWSClient::ClientDisconnect()
{
    // Only a connection that was made can end; a failed attempt is reported by connect().
    if (!m_connected)
        return;
    m_connected = false;
    DoEvent(twcEventType::ceDisCon, nullptr, QString());
}

void tWSClient::ClientHandShake(const QStringList& lines)
{
    vyrn().Send(QStringLiteral("ClientHandShake"), lines.join(QStringLiteral("\r\n")));
}

void tWSClient::ClientHandShakeResponse(bool& accept)
{
    accept = true;
    vyrn().Send(QStringLiteral("HandShake Response"));
}

void tWSClient::CLientMessage(const QString& frame)
{
    QString why;
    QStringList skipped;
    // In Skip mode, members of the wrong type are collected in `skipped` instead of refusing the
    // frame.
    const std::unique_ptr<twsMessage> msg = twsMessage::fromJson(frame, &why, twsMessage::BadMember::Skip, &skipped);
    if (!msg) {
        vyrn().error(QStringLiteral("Frame refused"), why);
        qCDebug(lcServicesClient) << "refused frame" << frame.left(200);
        return;
    }
    if (!skipped.isEmpty())
        vyrn().Send(QStringLiteral("Frame members of the wrong type skipped"),
                    QVariant(boundedText(skipped.join(QStringLiteral(", ")))), xWarn);
    // The guid, and with it WsCurGuid, is set before the watchers run, so handlers already see the
    // new id.
    if (msg->Kind == QLatin1String("mkGuid")) {
        setGuid(msg->DataString);
        DoEvent(twcEventType::ceGotGuid, msg.get(), QString());
    }
    // Every accepted frame, mkGuid included, reaches onMsgIn and then the ceMsg watchers.
    onMsgIn(msg.get());
    DoEvent(twcEventType::ceMsg, msg.get(), QString());
}
