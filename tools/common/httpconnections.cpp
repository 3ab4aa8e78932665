#include "tools/common/httpconnections.h"

#include <QTcpSocket>

HttpConnections::HttpConnections(qsizetype maxHeadBytes, qint64 maxBodyBytes, RequestHandler onRequest,
                                 RefusalHandler onRefused, QObject* parent)
    : QObject(parent), m_maxHeadBytes(maxHeadBytes), m_maxBodyBytes(maxBodyBytes), m_onRequest(std::move(onRequest)),
      m_onRefused(std::move(onRefused))
{}

void HttpConnections::serve(QTcpSocket* socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    onData(socket);
}

void HttpConnections::onData(QTcpSocket* socket)
{
    QByteArray& buf = m_buffers[socket];
    buf += socket->readAll();
    HttpRequest r;
    const HttpRead read = takeHttpRequest(buf, m_maxHeadBytes, m_maxBodyBytes, &r);
    switch (read) {
    case HttpRead::Incomplete:
        return;
    case HttpRead::HeadTooLarge:
    case HttpRead::BodyTooLarge:
        m_onRefused(socket, read);
        return;
    case HttpRead::Complete:
        m_onRequest(socket, r);
        return;
    }
}

QByteArray httpReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
