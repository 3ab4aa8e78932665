#pragma once
// DbRelay: a loopback TCP relay to a database server that cuts its connections on cue.
// Every connection a client makes is relayed byte for byte to the server. The relay reads the
// client's side as the MySQL protocol frames it (a 3-byte length, a sequence number, the
// payload), so that it can tell a command that runs a statement (COM_QUERY, COM_STMT_EXECUTE) and
// cut the connection after the server ran it: the server's answer is dropped and both sides
// closed, as a connection lost at that moment would leave them.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

class DbRelay : public QObject {
public:
    DbRelay(QHostAddress target, quint16 targetPort);
    ~DbRelay() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_port; }

    // The next statement whose command carries `marker` (its text, or a value bound to it) is
    // passed to the server, and its answer dropped with the connection.
    void armCut(const QByteArray& marker) { m_cutMarker = marker; }
    // Statements cut so far.
    int cuts() const { return m_cuts; }
    // Closes every relayed connection now; how many were open.
    int dropAll();
    // down: every connection closed and new ones refused (nothing listens on the port); up:
    // listening on the same port again.
    bool setDown(bool down);

private:
    struct Link;
    void accept();
    void fromClient(Link* link);
    void fromServer(Link* link);
    void close(Link* link);

    QHostAddress m_target;
    quint16 m_targetPort;
    QHostAddress m_address;
    quint16 m_port = 0;
    QTcpServer m_server;
    QList<Link*> m_links;
    QByteArray m_cutMarker;
    int m_cuts = 0;
};
