#pragma once
// clientKey() and clientOf(): the client a peer stands for, as the host counts its shares of places and its refusals.
#include <QByteArray>
#include <QtGlobal>

class QHostAddress;

// The client a peer address stands for: its IPv4 address (also when reached over an IPv6
// socket), or the /64 network of its IPv6 address (one host there may take any address of it).
QByteArray clientKey(const QHostAddress& peer);
// The client an accepted connection comes from; empty when the descriptor has no peer.
QByteArray clientOf(qintptr descriptor);
