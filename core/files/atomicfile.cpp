#include "core/files/atomicfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A save's temporary file is "<name>.zelvo-save-" and six letters or digits: the mark is the
// program's own, so a sweep never takes a file the user keeps beside one ("x.json.backup",
// "x.json.orig01") nor one another program's writer left.
constexpr char kSaveMark[] = ".zelvo-save-";
constexpr size_t kSaveMarkChars = sizeof kSaveMark - 1;
constexpr int kSaveTempChars = 6;

bool isSaveTempChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `entry` names a save's temporary file of `base`: base, the mark, six letters or digits.
bool isSaveTempOf(const char* entry, const QByteArray& base)
{
    const size_t n = std::strlen(entry);
    const auto b = size_t(base.size());
    if (n != b + kSaveMarkChars + kSaveTempChars || std::memcmp(entry, base.constData(), b) != 0 ||
        std::memcmp(entry + b, kSaveMark, kSaveMarkChars) != 0)
        return false;
    for (size_t i = b + kSaveMarkChars; i < n; ++i)
        if (!isSaveTempChar(entry[i]))
            return false;
    return true;
}

QByteArray saveTempName(const QByteArray& base)
{
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = base + kSaveMark;
    for (int i = 0; i < kSaveTempChars; ++i)
        name += chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))];
    return name;
}

// Removes the temporary files that killed saves of `base` left in the folder. A save under way
// holds a lock on its temporary file from its creation to its end, so a file that can be locked
// belongs to nobody any more.
void removeKilledSaves(int dirFd, const QByteArray& base)
{
    const int scanFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0)
        return;
    DIR* dir = ::fdopendir(scanFd);
    if (!dir) {
        ::close(scanFd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(dir)) {
        if (!isSaveTempOf(e->d_name, base))
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        struct stat named {};
        // Not a save under way (it holds the lock), and still the file of that name.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The file a write of `path` replaces: the target of a link in its place, as far as the links go.
QString linkedFile(const QString& path)
{
    QFileInfo fi(path);
    for (int depth = 0; fi.isSymLink(); ++depth) {
        if (depth == 40)
            return path;
        fi.setFile(fi.symLinkTarget());
    }
    return fi.filePath();
}

} // namespace

AtomicFile::AtomicFile(const QString& path) : AtomicFile(path, Options {})
{}

AtomicFile::AtomicFile(const QString& path, const Options& options) : m_path(path), m_options(options)
{}

AtomicFile::~AtomicFile()
{
    dropTemporary();
}

bool AtomicFile::writeWhole(const QString& path, const QByteArray& data, const Options& options, QString* error,
                            int* errorNumber)
{
    AtomicFile file(path, options);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    if (!written) {
        if (error)
            *error = file.failure();
        if (errorNumber)
            *errorNumber = file.systemError();
    }
    return written;
}

QString AtomicFile::failure() const
{
    if (m_error == 0)
        return {};
    return QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(m_step), m_path, systemReason(m_error));
}

bool AtomicFile::fail(const char* step, int code)
{
    m_step = step;
    m_error = code;
    setErrorString(systemReason(code));
    return false;
}

bool AtomicFile::open(OpenMode mode)
{
    if (isOpen() || m_dir >= 0)
        return fail("Cannot write", EBUSY);
    if ((mode & ~(QIODevice::Truncate | QIODevice::Unbuffered)) != QIODevice::WriteOnly)
        return fail("Cannot write", EINVAL);
    m_error = 0;
    const QByteArray name = QFile::encodeName(m_options.followLinks ? linkedFile(m_path) : m_path);
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    m_base = name.mid(slash + 1);
    if (m_base.isEmpty() || m_base == "." || m_base == "..")
        return fail("Cannot write", EISDIR);
    m_dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        return fail("Cannot write", errno);
    struct stat old {};
    const bool replacing = ::fstatat(m_dir, m_base.constData(), &old, 0) == 0;
    // As the platform's writer did: a file the user made read-only is not replaced behind its back.
    if (replacing && m_options.followLinks && ::faccessat(m_dir, m_base.constData(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
        dropTemporary();
        return fail("Cannot write", EACCES);
    }

    removeKilledSaves(m_dir, m_base);

    for (int attempt = 0;; ++attempt) {
        m_temp = saveTempName(m_base);
        m_fd = ::openat(m_dir, m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        m_options.ownerOnly ? 0600 : 0666);
        if (m_fd < 0) {
            const int code = errno;
            if (code == EEXIST && attempt < 100)
                continue;
            m_temp.clear();
            dropTemporary();
            return fail("Cannot write", code);
        }
        // A save of the same file that cleaned up between the create and the lock took this one
        // for a leftover: it is gone from the folder, so another name is taken.
        struct stat st {};
        if (::flock(m_fd, LOCK_EX) == 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink == 0 && attempt < 100) {
            ::close(m_fd);
            continue;
        }
        break;
    }
    // The lock stays with this second descriptor until the end, while the first one is closed
    // and its close checked (a network file system reports a failed write there).
    m_lock = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    int failure = 0;
    if (m_options.ownerOnly)
        failure = ::fchmod(m_fd, 0600) != 0 ? errno : 0;
    else if (replacing)
        failure = ::fchmod(m_fd, old.st_mode & 07777) != 0 ? errno : 0;
    if (failure != 0) {
        dropTemporary();
        return fail("Cannot write", failure);
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 AtomicFile::readData(char*, qint64)
{
    return -1;
}

qint64 AtomicFile::writeData(const char* data, qint64 size)
{
    // A failed write spoils the file: nothing after it is written.
    if (m_error != 0 || m_fd < 0)
        return -1;
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("Cannot write", n < 0 ? errno : EIO);
            return -1;
        }
        done += n;
    }
    return size;
}

bool AtomicFile::commit()
{
    if (!isOpen() || m_fd < 0) {
        if (m_error == 0)
            fail("Cannot write", EBADF);
        return false;
    }
    int failure = m_error;
    if (failure == 0 && m_options.sync && ::fsync(m_fd) != 0)
        failure = errno;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0) {
        dropTemporary();
        QIODevice::close();
        return m_error != 0 ? false : fail("Cannot write", failure);
    }
    if (::renameat(m_dir, m_temp.constData(), m_dir, m_base.constData()) != 0) {
        const int code = errno;
        dropTemporary();
        QIODevice::close();
        return fail("Cannot replace", code);
    }
    m_temp.clear();
    // The rename itself lives in the folder: without this a power cut may still bring back the
    // old file (never a part of the new one).
    if (m_options.sync)
        ::fsync(m_dir);
    dropTemporary();
    QIODevice::close();
    return true;
}

void AtomicFile::cancelWriting()
{
    dropTemporary();
    QIODevice::close();
}

void AtomicFile::close()
{
    cancelWriting();
}

// Removes the temporary file (unless it has been renamed) and closes every descriptor.
void AtomicFile::dropTemporary()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temp.isEmpty() && m_dir >= 0)
        ::unlinkat(m_dir, m_temp.constData(), 0);
    m_temp.clear();
    if (m_lock >= 0)
        ::close(std::exchange(m_lock, -1));
    if (m_dir >= 0)
        ::close(std::exchange(m_dir, -1));
}
