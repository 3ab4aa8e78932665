#pragma once
// FsFixtureProcess: the file and icon service fixture (tools/fsfixture) as a child process of a test.
// Started on a files folder of the test's (and optionally its own icon store and time zone), asked
// for the requests it served, stopped by stop() or the destructor (it also ends when the test dies,
// since its stdin closes). Waits are bounded.
#include "tests/support/peers/peerprocess.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

struct FsFixtureRequest {
    QByteArray method;
    int status = 0;
    qint64 bodyBytes = 0;
    QByteArray target;
    QByteArray operation() const
    {
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        return path.mid(path.lastIndexOf('/') + 1);
    }
};

class FsFixtureProcess {
public:
    FsFixtureProcess() = default;
    ~FsFixtureProcess() { stop(); }
    FsFixtureProcess(const FsFixtureProcess&) = delete;
    FsFixtureProcess& operator=(const FsFixtureProcess&) = delete;

    static QString toolsDir() { return qEnvironmentVariable("ZELVO_TOOLS_DIR"); }
    static QString program() { return QDir(toolsDir()).filePath(QStringLiteral("fsfixture/fsfixture")); }
    static QString svgcheck() { return QDir(toolsDir()).filePath(QStringLiteral("fsfixture/svgcheck")); }

    // Switches for the fixture's misbehaviours ("--icon-drip-ms", "1500", ...), given to the
    // next start().
    void setMisbehaviour(const QStringList& switches) { m_switches = switches; }

    // `tz` non-empty: the fixture runs in that time zone.
    bool start(const QString& root, const QString& caDir, const QString& icons = {}, const QString& tz = {},
               int timeoutMs = 10000)
    {
        if (toolsDir().isEmpty())
            return m_peer.fail(QStringLiteral("ZELVO_TOOLS_DIR is not set"));
        QStringList args {QStringLiteral("--root"), root, QStringLiteral("--dir"), caDir,
                          QStringLiteral("--quit-on-eof")};
        if (!icons.isEmpty())
            args << QStringLiteral("--icons") << icons;
        args << m_switches;
        m_peer.setExitLine("exit\n");
        if (!m_peer.start(program(), args, tz.isEmpty() ? QByteArrayList() : QByteArrayList {"TZ=" + tz.toUtf8()}))
            return false;
        return m_peer.waitForReady(QDeadlineTimer(timeoutMs), [this](const QByteArray& key, const QByteArray& v) {
            const QString value = QString::fromUtf8(v);
            if (key == "CA")
                m_ca = value;
            else if (key == "PORT")
                m_port = quint16(value.toUInt());
            else if (key == "SILENTPORT")
                m_silentPort = quint16(value.toUInt());
            else if (key == "BASE")
                m_base = value;
            else if (key == "ICONBASE")
                m_iconBase = value;
            else if (key == "ICONROOT")
                m_iconRoot = value;
        });
    }

    QString errorString() const { return m_peer.errorString(); }
    QString caFile() const { return m_ca; }
    quint16 port() const { return m_port; }
    quint16 silentPort() const { return m_silentPort; }
    QString base() const { return m_base; } // https://127.0.0.1:<port>/api
    QString iconBase() const { return m_iconBase; } // https://127.0.0.1:<port>/icons/
    QString iconRoot() const { return m_iconRoot; } // S:\zelvo\icons

    QList<FsFixtureRequest> requests(int timeoutMs = 5000)
    {
        QList<FsFixtureRequest> r;
        m_peer.write("requests\n");
        const QDeadlineTimer deadline(timeoutMs);
        const QByteArray first = nextLine(deadline);
        if (!first.startsWith("REQUESTS "))
            return r;
        const int n = first.mid(9).toInt();
        for (int i = 0; i < n; ++i) {
            const QByteArrayList w = nextLine(deadline).split(' ');
            FsFixtureRequest q;
            q.method = w.value(1);
            q.status = w.value(2).toInt();
            q.bodyBytes = w.value(3).toLongLong();
            q.target = w.value(4);
            r << q;
        }
        return r;
    }
    // How many requests of that operation (the last path segment) were served.
    int count(const QByteArray& operation)
    {
        int n = 0;
        for (const FsFixtureRequest& q : requests())
            n += q.operation() == operation ? 1 : 0;
        return n;
    }
    // The TLS connections the fixture took since it started or was last cleared; -1 when it did
    // not say.
    int connections(int timeoutMs = 5000)
    {
        m_peer.write("connections\n");
        const QByteArray line = nextLine(QDeadlineTimer(timeoutMs));
        return line.startsWith("CONNECTIONS ") ? line.mid(12).toInt() : -1;
    }
    // Forgets the requests served and the connections taken.
    bool clear()
    {
        m_peer.write("clear\n");
        return nextLine(QDeadlineTimer(5000)) == "OK clear";
    }

    // File bodies break off after `bytes` bytes (negative: whole again).
    bool truncateDownloads(qint64 bytes)
    {
        m_peer.write(bytes < 0 ? QByteArray("truncate off\n") : "truncate " + QByteArray::number(bytes) + '\n');
        return nextLine(QDeadlineTimer(5000)) == "OK truncate";
    }

    bool stop(int timeoutMs = 3000) { return m_peer.stop(timeoutMs); }

private:
    QStringList m_switches;
    QByteArray nextLine(const QDeadlineTimer& deadline) { return m_peer.readLine(deadline); }

    PeerProcess m_peer;
    QString m_ca;
    quint16 m_port = 0;
    quint16 m_silentPort = 0;
    QString m_base;
    QString m_iconBase;
    QString m_iconRoot;
};
