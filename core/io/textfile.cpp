#include "core/io/textfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 0x80 to 0x9F of Windows-1252; the rest of the page is Latin-1.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// What a file that is not a regular one is, for the message that refuses it.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool decodeStrict(QStringConverter::Encoding enc, QByteArrayView bytes, QString* text)
{
    QStringDecoder decoder(enc, QStringConverter::Flag::Stateless);
    QString s = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *text = std::move(s);
    return true;
}
// What a write that replaces a file does besides writing the bytes.
struct ReplaceMode {
    bool sync = true; // the bytes reach the disk before the rename, and the rename after it
    bool followLinks = true; // a link in place of the file: its target is written, the link stays
    bool ownerOnly = false;
};

constexpr int kSaveTempChars = 6;

bool isSaveTempChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `entry` names a save's temporary file of `base`: base, ".", six letters or digits
// (the form the platform's own atomic writer used too, so what it left behind goes as well).
bool isSaveTempOf(const char* entry, const QByteArray& base)
{
    const size_t n = std::strlen(entry);
    const auto b = size_t(base.size());
    if (n != b + 1 + kSaveTempChars || std::memcmp(entry, base.constData(), b) != 0 || entry[b] != '.')
        return false;
    for (size_t i = b + 1; i < n; ++i)
        if (!isSaveTempChar(entry[i]))
            return false;
    return true;
}

QByteArray saveTempName(const QByteArray& base)
{
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = base + '.';
    for (int i = 0; i < kSaveTempChars; ++i)
        name += chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))];
    return name;
}

// Removes the temporary files that killed saves of `base` left in the folder. A save under way
// holds a lock on its temporary file from its creation to its rename, so a file that can be
// locked belongs to nobody any more.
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
        const FileDescriptor fd(::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        struct stat named {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a save under way
        if (::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev)
            ::unlinkat(dirFd, e->d_name, 0);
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

// Writes `data` to a new temporary file beside the file, checking every write, and renames it
// over the file. Any failure before the rename removes the temporary file and leaves the old
// file as it was; `error` then names the file and ends with the system's reason.
bool replaceWhole(const QString& path, const QByteArray& data, QString* error, int* errorNumber, ReplaceMode mode)
{
    const auto fail = [&](const char* what, int code) {
        setError(error, QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(what), path, systemError(code)));
        if (errorNumber)
            *errorNumber = code;
        return false;
    };
    const QByteArray name = QFile::encodeName(mode.followLinks ? linkedFile(path) : path);
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    const QByteArray base = name.mid(slash + 1);
    if (base.isEmpty() || base == "." || base == "..")
        return fail("Cannot write", EISDIR);
    const FileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return fail("Cannot write", errno);
    struct stat old {};
    const bool replacing = ::fstatat(dir.get(), base.constData(), &old, 0) == 0;
    // As the platform's writer did: a file the user made read-only is not replaced behind its back.
    if (replacing && mode.followLinks && ::faccessat(dir.get(), base.constData(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES)
        return fail("Cannot write", EACCES);

    removeKilledSaves(dir.get(), base);

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        temp = saveTempName(base);
        fd = ::openat(dir.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      mode.ownerOnly ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            return fail("Cannot write", errno);
        }
        // A save of the same file that cleaned up between the create and the lock took this one
        // for a leftover: it is gone from the folder, so another name is taken.
        struct stat st {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0 && attempt < 100) {
            ::close(fd);
            continue;
        }
        break;
    }
    // The lock stays with this second descriptor until the rename, while the first one is
    // closed and its close checked (a network file system reports a failed write there).
    const FileDescriptor lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    int failure = 0;
    if (mode.ownerOnly)
        failure = ::fchmod(fd, 0600) != 0 ? errno : 0;
    else if (replacing)
        failure = ::fchmod(fd, old.st_mode & 07777) != 0 ? errno : 0;
    for (qsizetype done = 0; failure == 0 && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += n;
    }
    if (failure == 0 && mode.sync && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0) {
        ::unlinkat(dir.get(), temp.constData(), 0);
        return fail("Cannot write", failure);
    }
    if (::renameat(dir.get(), temp.constData(), dir.get(), base.constData()) != 0) {
        const int code = errno;
        ::unlinkat(dir.get(), temp.constData(), 0);
        return fail("Cannot replace", code);
    }
    // The rename itself lives in the folder: without this a power cut may still bring back the
    // old file (never a part of the new one).
    if (mode.sync)
        ::fsync(dir.get());
    return true;
}
} // namespace

bool TextFile::writeAtomic(const QString& path, const QByteArray& data, QString* error, bool ownerOnly,
                           int* errorNumber)
{
    return replaceWhole(path, data, error, errorNumber,
                        ReplaceMode {.sync = true, .followLinks = true, .ownerOnly = ownerOnly});
}

bool TextFile::writeAtomicUnsynced(const QString& path, const QByteArray& data, QString* error)
{
    return replaceWhole(path, data, error, nullptr,
                        ReplaceMode {.sync = false, .followLinks = false, .ownerOnly = false});
}

QString TextFile::fromWindows1252(const QByteArray& bytes)
{
    QString s(bytes.size(), Qt::Uninitialized);
    QChar* out = s.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? cp1252High[b - 0x80] : char16_t(b));
    }
    return s;
}

bool TextFile::decode(const QByteArray& bytes, QString* text, QString* error, Encoding* used)
{
    auto startsWith = [&bytes](std::initializer_list<unsigned char> mark) {
        if (bytes.size() < qsizetype(mark.size()))
            return false;
        qsizetype i = 0;
        for (unsigned char m : mark)
            if (static_cast<unsigned char>(bytes[i++]) != m)
                return false;
        return true;
    };
    auto report = [used](Encoding e) {
        if (used)
            *used = e;
    };

    if (startsWith({0xEF, 0xBB, 0xBF})) {
        report(Encoding::Utf8Bom);
        if (!decodeStrict(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3), text)) {
            setError(error, QStringLiteral("The text after its UTF-8 byte-order mark is not UTF-8"));
            return false;
        }
        return true;
    }
    const bool le = startsWith({0xFF, 0xFE});
    if (le || startsWith({0xFE, 0xFF})) {
        report(le ? Encoding::Utf16LE : Encoding::Utf16BE);
        const QByteArrayView body = QByteArrayView(bytes).sliced(2);
        if (body.size() % 2 != 0 ||
            !decodeStrict(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, body, text)) {
            setError(error, QStringLiteral("The text after its UTF-16 byte-order mark is not UTF-16"));
            return false;
        }
        return true;
    }
    if (decodeStrict(QStringConverter::Utf8, bytes, text)) {
        report(Encoding::Utf8);
        return true;
    }
    report(Encoding::Windows1252);
    *text = fromWindows1252(bytes);
    return true;
}

bool TextFile::readBytes(const QString& path, qint64 cap, QByteArray* bytes, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // A device or a pipe would read without end or block in open: the kind is checked first,
    // and again on what was opened, in case the path was swapped in between (a pipe opened
    // without blocking does not wait for a writer).
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        setError(error, QStringLiteral("Cannot open \"%1\": %2").arg(path, systemError(errno)));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("\"%1\" is not a regular file: it is %2").arg(path, kindOf(st.st_mode)));
        return false;
    }
    const FileDescriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        setError(error, QStringLiteral("Cannot open \"%1\": %2").arg(path, systemError(errno)));
        return false;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("\"%1\" is not a regular file: it is %2").arg(path, kindOf(st.st_mode)));
        return false;
    }
    // The size the file claims only sizes the buffer: the read itself stops one byte past the
    // cap, which is how a file larger than allowed is told.
    QByteArray out;
    out.reserve(qsizetype(qBound<qint64>(0, qint64(st.st_size), cap) + 1));
    constexpr qint64 chunk = 64 * 1024;
    for (;;) {
        const qint64 room = cap + 1 - out.size();
        if (room <= 0)
            break;
        const qsizetype at = out.size();
        out.resize(at + qsizetype(qMin(room, chunk)));
        const ssize_t n = ::read(fd.get(), out.data() + at, size_t(out.size() - at));
        if (n < 0 && errno == EINTR) {
            out.resize(at);
            continue;
        }
        if (n < 0) {
            setError(error, QStringLiteral("Cannot read \"%1\": %2").arg(path, systemError(errno)));
            return false;
        }
        out.resize(at + qsizetype(n));
        if (n == 0)
            break;
    }
    if (out.size() > cap) {
        setError(error, QStringLiteral("\"%1\" is larger than %2 bytes").arg(path).arg(cap));
        return false;
    }
    *bytes = std::move(out);
    return true;
}

bool TextFile::read(const QString& path, QString* text, QString* error, Encoding* used)
{
    QByteArray bytes;
    if (!readBytes(path, MaxSize, &bytes, error))
        return false;
    if (!decode(bytes, text, error, used)) {
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(path, *error);
        return false;
    }
    return true;
}
