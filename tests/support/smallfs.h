#pragma once
// SmallFileSystem and FileSizeLimit: a full disk for a test, and a write failure that runs anywhere.
// SmallFileSystem is a small file system of a test's own (tmpfs), to fill up as a full disk is.
// It is mounted in a private mount namespace of a helper process (unshare -m), so nothing of it
// shows among the machine's mounts and it is gone when the helper ends (also when the test dies:
// the helper waits on its stdin). This process reaches it through the helper's root
// (/proc/<pid>/root/...). Mounting needs the right to (root, or a user namespace); start() says
// why when the machine does not give it, and the test skips that case.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

class SmallFileSystem {
public:
    SmallFileSystem() = default;
    ~SmallFileSystem() { stop(); }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Mounts `bytes` (whole pages) of tmpfs; false with the reason when it cannot be had here.
    bool start(qint64 bytes, QString* why)
    {
        if (!m_mountPoint.isValid())
            return fail(why, QStringLiteral("no folder for the mount point"));
        const QString script = QStringLiteral("mount -t tmpfs -o size=%1,mode=0777 zelvo-smallfs \"$0\" && "
                                              "echo ready && exec cat")
                                   .arg(bytes);
        m_helper.setProgram(QStringLiteral("unshare"));
        m_helper.setArguments({QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                               QStringLiteral("sh"), QStringLiteral("-c"), script, m_mountPoint.path()});
        m_helper.start();
        if (!m_helper.waitForStarted(5000))
            return fail(why, QStringLiteral("unshare does not start: %1").arg(m_helper.errorString()));
        while (!m_helper.canReadLine() && m_helper.state() == QProcess::Running)
            m_helper.waitForReadyRead(200);
        if (m_helper.readLine().trimmed() != "ready") {
            const QString said = QString::fromLocal8Bit(m_helper.readAllStandardError()).trimmed();
            stop();
            return fail(why, QStringLiteral("cannot mount a tmpfs here: %1").arg(said));
        }
        m_path = QStringLiteral("/proc/%1/root%2").arg(m_helper.processId()).arg(m_mountPoint.path());
        return true;
    }

    // For one row of a table: mounts `bytes`, or says on the error output why the row is skipped
    // on this machine and returns false.
    bool startForRow(const char* row, qint64 bytes = 256 * 1024)
    {
        QString why;
        if (start(bytes, &why))
            return true;
        std::fprintf(stderr, "skipped \"%s\": %s\n", row, qPrintable(why));
        return false;
    }

    // The file system's root folder as this process reaches it.
    QString path() const { return m_path; }
    QString file(const QString& name) const { return m_path + u'/' + name; }

    qint64 freeBytes() const
    {
        struct statvfs s {};
        if (::statvfs(QFile::encodeName(m_path).constData(), &s) != 0)
            return -1;
        return qint64(s.f_bavail) * qint64(s.f_frsize);
    }

    // Fills the file system with one file (`name`) until only `free` bytes stay free (a
    // multiple of the page size); false when that did not come out.
    bool leaveFree(qint64 free, const QString& name = QStringLiteral("filler"))
    {
        const QByteArray path = QFile::encodeName(file(name));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(64 * 1024, 'f');
        qint64 size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
            if (n > 0) {
                size += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        const bool cut = ::ftruncate(fd, qMax<qint64>(0, size - free)) == 0;
        ::close(fd);
        return cut && freeBytes() == free;
    }

    void stop()
    {
        if (m_helper.state() == QProcess::NotRunning)
            return;
        m_helper.closeWriteChannel(); // the helper's cat ends, and the mount with its namespace
        if (!m_helper.waitForFinished(5000)) {
            m_helper.kill();
            m_helper.waitForFinished(5000);
        }
        m_path.clear();
    }

private:
    static bool fail(QString* why, const QString& text)
    {
        if (why)
            *why = text;
        return false;
    }

    QTemporaryDir m_mountPoint;
    QProcess m_helper;
    QString m_path;
};

// While it lives, files of this process cannot grow past `bytes`: a write past it fails with
// "File too large" (the signal that would end the process is ignored meanwhile). The same failure
// of a write in the middle of a file as a full disk gives, where no file system can be mounted.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit r = m_old;
        r.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    struct rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};
