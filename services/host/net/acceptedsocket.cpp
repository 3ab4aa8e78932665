/*
 * Makes the socket for an accepted descriptor: a QSslSocket with the given configuration, or a
 * GatheringSocket without one.
 */
#include "services/host/net/acceptedsocket.h"

#include "services/host/net/gatheringsocket.h"

#include <QSslSocket>
#include <QTcpSocket>

QTcpSocket* acceptedSocket(qintptr descriptor, const std::optional<QSslConfiguration>& tls, QObject* parent)
{
    QTcpSocket* socket = nullptr;
    if (tls) {
        auto* tlsSocket = new QSslSocket(parent);
        tlsSocket->setSslConfiguration(*tls);
        socket = tlsSocket;
    } else {
        socket = new GatheringSocket(parent);
    }
    // When the descriptor cannot be taken, the socket made for it is deleted and nullptr returned.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    // The server handshake begins only once the descriptor is held.
    if (auto* tlsSocket = qobject_cast<QSslSocket*>(socket))
        tlsSocket->startServerEncryption();
    return socket;
}
