/*
 * Serves the simulated amplifier over TCP. acceptAll() gives each socket a Connection entry and a
 * single-shot timer, and read() records every byte and splits it into CR-terminated lines. take()
 * turns each line into a PendingReply stamped with a due time on m_clock. pump() moves due replies
 * into the out buffer and writes them whole or a byte at a time, and the timer calls pump() again
 * when the next reply or byte is due. forget() removes an entry and stops its timer, and each
 * handler looks the socket up first, so signals from a dropped socket do nothing.
 */
#include "tools/zvsim/zvsimserver.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {
// Only this many bytes of a line are kept, and a longer line is answered "e.1".
constexpr qsizetype kMaxLine = 256;
}

ZvSimServer::ZvSimServer(const ZvSimState& state, const ZvSimBehaviour& behaviour)
    : m_device(state), m_behaviour(behaviour)
{
    // Every due and nextByte value counts milliseconds from here.
    m_clock.start();
}

ZvSimServer::~ZvSimServer()
{
    close();
}

bool ZvSimServer::setRecordFile(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_error = file->errorString();
        return false;
    }
    m_record = std::move(file);
    return true;
}

bool ZvSimServer::listen(const QHostAddress& address, quint16 port)
{
    if (m_server) {
        m_error = QStringLiteral("already listening");
        return false;
    }
    m_server = std::make_unique<QTcpServer>();
    // Using the QTcpServer as the context ties the lambda that captures this to the server's
    // lifetime, so resetting m_server disconnects it.
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { acceptAll(); });
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        m_server.reset();
        return false;
    }
    return true;
}

quint16 ZvSimServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void ZvSimServer::close()
{
    if (!m_server)
        return;
    m_server->close();
    dropConnections();
    // The sockets are the server's children and go with it.
    m_server.reset();
}

int ZvSimServer::dropConnections()
{
    // Connections the kernel completed but the event loop has not yet seen count too.
    if (m_server && m_server->isListening())
        m_server->waitForNewConnection(0);
    acceptAll();
    // The keys are copied first because forget() erases entries while the loop runs.
    const auto sockets = m_connections.keys();
    for (QTcpSocket* socket : sockets) {
        trace(QStringLiteral("[%1] dropped").arg(m_connections.value(socket).id));
        // forget() comes first so that a disconnected signal from abort() finds no entry and only
        // schedules the deletion again.
        forget(socket);
        socket->abort();
        socket->deleteLater();
    }
    return int(sockets.size());
}

void ZvSimServer::acceptAll()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        Connection c;
        c.id = ++m_lastId;
        // Parenting the timer to the socket deletes the timer with the socket.
        c.timer = new QTimer(socket);
        c.timer->setSingleShot(true);
        // Delays near a client's limit must come out as asked, not 5 % later.
        c.timer->setTimerType(Qt::PreciseTimer);
        m_connections.insert(socket, c);
        trace(QStringLiteral("[%1] connected from %2:%3")
                  .arg(c.id)
                  .arg(socket->peerAddress().toString())
                  .arg(socket->peerPort()));
        QObject::connect(c.timer, &QTimer::timeout, socket, [this, socket] { pump(socket); });
        if (m_behaviour.burst > 0) {
            QByteArray burst;
            // For example, a burst of 3 with "-p.0" and the default CR end writes 15 bytes in one
            // go, before any command is read.
            const QByteArray line = framed(m_behaviour.burstLine);
            burst.reserve(m_behaviour.burst * line.size());
            for (int i = 0; i < m_behaviour.burst; ++i)
                burst += line;
            socket->write(burst);
            trace(QStringLiteral("[%1] -> %2 x %3 unasked")
                      .arg(c.id)
                      .arg(m_behaviour.burst)
                      .arg(QString::fromLatin1(m_behaviour.burstLine)));
        }
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            // Sockets dropped by dropConnections() or pump() are already forgotten, so only a
            // close started by the client is traced here.
            if (m_connections.contains(socket)) {
                trace(QStringLiteral("[%1] closed by the client").arg(m_connections.value(socket).id));
                forget(socket);
            }
            socket->deleteLater();
        });
    }
}

void ZvSimServer::forget(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->timer->stop();
    m_connections.erase(it);
}

void ZvSimServer::read(QTcpSocket* socket)
{
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty())
        return;
    // Bytes are kept before the connection lookup, so data arriving on a forgotten socket still
    // appears in received() and in the record file.
    m_received.append(bytes);
    if (m_record) {
        m_record->write(bytes);
        m_record->flush();
    }
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    for (char b : bytes) {
        // Once the command that reaches dropAfter has been taken, the rest of this read is
        // ignored.
        if (it->closing)
            break;
        // An LF is skipped wherever it appears, so both CR LF and LF CR end a line exactly once.
        if (b == '\n')
            continue;
        if (b != '\r') {
            // Extra bytes only mark the line as overlong: a 300-byte line keeps its first 256
            // bytes and is answered "e.1" when its CR arrives.
            if (it->line.size() < kMaxLine)
                it->line.append(b);
            else
                it->overlong = true;
            continue;
        }
        take(*it);
    }
    pump(socket);
}

void ZvSimServer::take(Connection& c)
{
    const QByteArray line = std::exchange(c.line, {});
    const bool overlong = std::exchange(c.overlong, false);
    // A CR with nothing before it, such as the second CR of CR CR, is neither counted nor
    // answered.
    if (line.isEmpty() && !overlong)
        return;
    ++c.commands;
    trace(QStringLiteral("[%1] <- %2").arg(c.id).arg(QString::fromUtf8(overlong ? line.left(32) + "..." : line)));
    // The device still runs when a scripted reply replaces its answer, so the state still changes,
    // while an overlong line never reaches the device.
    QByteArray reply = overlong ? QByteArrayLiteral("e.1") : m_device.answer(line, m_behaviour);
    if (!m_scripted.isEmpty())
        reply = m_scripted.dequeue();
    if (!m_injected.isEmpty()) {
        PendingReply unasked;
        // The injected line is due at once and queued ahead of the reply, so it goes out first
        // even under a delay, and it is never silent.
        unasked.due = m_clock.elapsed();
        unasked.reply = m_injected.dequeue();
        c.pending.append(unasked);
    }
    PendingReply p;
    p.due = m_clock.elapsed() + m_behaviour.delayMs;
    p.reply = reply;
    p.silent = m_behaviour.silent;
    // For example, with dropAfter 2 the second command's reply closes the connection once it is
    // written; dropAfter 0 never closes it.
    p.closeAfter = m_behaviour.dropAfter > 0 && c.commands >= m_behaviour.dropAfter;
    c.closing = p.closeAfter;
    c.pending.append(p);
}

// Sends every reply that is due, in order, at once or a byte at a time under a trickle; re-arms
// the timer for whatever comes next.
void ZvSimServer::pump(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const qint64 now = m_clock.elapsed();
    // The loop stops at the first reply not yet due, which keeps command order, and it stops after
    // a closing reply so nothing queued behind that reply is sent.
    while (!it->pending.isEmpty() && it->pending.first().due <= now && !it->closeWhenSent) {
        const PendingReply p = it->pending.takeFirst();
        if (!p.silent) {
            it->out += framed(p.reply);
            trace(QStringLiteral("[%1] -> %2").arg(it->id).arg(QString::fromLatin1(p.reply)));
        }
        if (p.closeAfter)
            it->closeWhenSent = true;
    }
    if (!it->out.isEmpty()) {
        if (m_behaviour.trickleMs <= 0) {
            socket->write(std::exchange(it->out, {}));
            // A non-empty it->flood marks that the flood has started, so the bytesWritten
            // connection is made only once per connection. The flood starts only after a
            // whole-reply write, never under a trickle.
            if (it->flood.isEmpty() && !m_behaviour.floodLine.isEmpty()) {
                it->flood = framed(m_behaviour.floodLine);
                trace(QStringLiteral("[%1] -> %2 unasked, without end")
                          .arg(it->id)
                          .arg(QString::fromLatin1(m_behaviour.floodLine)));
                // Topped up as the client reads: as fast as it takes them, without a busy loop.
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { flood(socket); });
                flood(socket);
            }
        } else if (now >= it->nextByte) {
            // One byte is written per call, and the timer brings pump() back trickleMs later for
            // the next byte.
            socket->write(it->out.left(1));
            it->out.remove(0, 1);
            it->nextByte = now + m_behaviour.trickleMs;
        }
    }
    if (it->closeWhenSent && it->out.isEmpty()) {
        trace(QStringLiteral("[%1] dropped after %2 commands").arg(it->id).arg(it->commands));
        forget(socket);
        // Sends what is written, then closes; "disconnected" deletes the socket.
        socket->disconnectFromHost();
        return;
    }
    // next stays -1 when nothing waits, which leaves the timer idle. Otherwise it is the earlier
    // of the next byte and the next due reply, clamped to zero.
    qint64 next = -1;
    if (!it->out.isEmpty())
        next = qMax<qint64>(0, it->nextByte - now);
    if (!it->pending.isEmpty() && !it->closeWhenSent) {
        const qint64 due = qMax<qint64>(0, it->pending.first().due - now);
        next = next < 0 ? due : qMin(next, due);
    }
    if (next >= 0)
        it->timer->start(int(next));
}

void ZvSimServer::flood(QTcpSocket* socket)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.cend() || it->flood.isEmpty())
        return;
    // Nothing is added while 256 KiB are still queued in the socket. Each call then adds whole
    // lines up to at least 64 KiB: a 5-byte "-p.0\r" is repeated 13108 times, giving 65540 bytes.
    constexpr qint64 kQueued = 256 * 1024;
    if (socket->bytesToWrite() >= kQueued)
        return;
    QByteArray chunk;
    chunk.reserve(64 * 1024 + it->flood.size());
    while (chunk.size() < 64 * 1024)
        chunk += it->flood;
    socket->write(chunk);
}

QByteArray ZvSimServer::framed(const QByteArray& text) const
{
    // For example, an LF start and a CR LF end frame "-p.1" as "\n-p.1\r\n".
    return m_behaviour.lineStart + text + m_behaviour.lineEnd;
}

void ZvSimServer::trace(const QString& line) const
{
    if (m_verbose)
        std::fprintf(stderr, "zvsim: %s\n", qPrintable(line));
}
