/*
 * Reads, decodes and writes text files. `readBytes` checks that the path is a regular file both
 * before and after opening it, then reads in 64 KiB chunks up to cap + 1 bytes. `read` calls it
 * with MaxSize and passes the bytes to `decode`, which chooses the encoding by byte-order mark,
 * then by strict UTF-8, and otherwise falls back to Windows-1252, which cannot fail. Both writers
 * hand the work to AtomicFile::writeWhole: `writeAtomic` turns on the disk wait and link
 * following, and `writeAtomicUnsynced` turns both off.
 */
#include "core/io/textfile.h"

#include "core/files/atomicfile.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 0x80 to 0x9F of Windows-1252; the rest of the page is Latin-1.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// A null `error` gets nothing, so every caller can pass nullptr without checking.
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

// Closes the descriptor on every return path of readBytes. A negative value from a failed open is
// never closed, and copying is deleted so the descriptor is closed once only.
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

// Stateless makes each call stand alone. On a decoding error `text` is left untouched, so decode
// can try another encoding on the same bytes.
bool decodeStrict(QStringConverter::Encoding enc, QByteArrayView bytes, QString* text)
{
    QStringDecoder decoder(enc, QStringConverter::Flag::Stateless);
    QString s = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *text = std::move(s);
    return true;
}
} // namespace

bool TextFile::writeAtomic(const QString& path, const QByteArray& data, QString* error, bool ownerOnly,
                           int* errorNumber)
{
    return AtomicFile::writeWhole(path, data, {.sync = true, .followLinks = true, .ownerOnly = ownerOnly}, error,
                                  errorNumber);
}

bool TextFile::writeAtomicUnsynced(const QString& path, const QByteArray& data, QString* error)
{
    return AtomicFile::writeWhole(path, data, {.sync = false, .followLinks = false, .ownerOnly = false}, error);
}

QString TextFile::fromWindows1252(const QByteArray& bytes)
{
    // Each byte gives exactly one character, so the string is sized to the byte count up front and
    // filled in place. For example, 0x41 stays 'A', 0x85 is read from the table at index 0x85 -
    // 0x80 = 5, and 0xE9 keeps the same code point.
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

    // The mark is tested before plain UTF-8 so that it is dropped from the text. A broken body
    // after the mark is an error here, not a fall back to Windows-1252.
    if (startsWith({0xEF, 0xBB, 0xBF})) {
        report(Encoding::Utf8Bom);
        if (!decodeStrict(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3), text)) {
            setError(error, QStringLiteral("The text after its UTF-8 byte-order mark is not UTF-8"));
            return false;
        }
        return true;
    }
    const bool le = startsWith({0xFF, 0xFE});
    // The body after the two-byte mark must have an even length. A five-byte file leaves three
    // bytes and is refused before decoding starts.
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
    // Without a mark, any bytes that are not strict UTF-8 become Windows-1252, so from here on
    // decode never fails.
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
    // The error text is built while errno still holds the failure of stat.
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
    // The claimed size only presizes the buffer, clamped to [0, cap] plus one. A file whose size
    // reads as 0 is still read until end of file.
    out.reserve(qsizetype(qBound<qint64>(0, qint64(st.st_size), cap) + 1));
    constexpr qint64 chunk = 64 * 1024;
    for (;;) {
        // With cap 100000, the first pass asks for 65536 bytes and the next for 100001 - 65536 =
        // 34465. If both are filled, room reaches 0 and the loop stops with 100001 bytes.
        const qint64 room = cap + 1 - out.size();
        if (room <= 0)
            break;
        const qsizetype at = out.size();
        out.resize(at + qsizetype(qMin(room, chunk)));
        const ssize_t n = ::read(fd.get(), out.data() + at, size_t(out.size() - at));
        // An interrupted read drops the slot it grew and tries again.
        if (n < 0 && errno == EINTR) {
            out.resize(at);
            continue;
        }
        if (n < 0) {
            setError(error, QStringLiteral("Cannot read \"%1\": %2").arg(path, systemError(errno)));
            return false;
        }
        // The buffer shrinks to what was actually read; a read of zero bytes is end of file.
        out.resize(at + qsizetype(n));
        if (n == 0)
            break;
    }
    // Only a file holding more than cap bytes can reach cap + 1 bytes here.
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
        // readBytes already names the path in its messages, but decode's do not, so the path is
        // added in front.
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(path, *error);
        return false;
    }
    return true;
}
