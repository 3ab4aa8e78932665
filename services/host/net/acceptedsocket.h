#pragma once
// acceptedSocket(): the socket of a connection a listener accepted, TLS when it is given a configuration.
#include <QSslConfiguration>

#include <optional>

class QObject;
class QTcpSocket;

// Over TLS (a QSslSocket) its server handshake has begun; what it reads is what the peer sent
// inside TLS. nullptr when the descriptor cannot be taken.
QTcpSocket* acceptedSocket(qintptr descriptor, const std::optional<QSslConfiguration>& tls, QObject* parent);
