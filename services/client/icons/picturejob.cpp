#include "services/client/icons/picturejob.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr quint32 kJobTag = 0x5A504A31; // "ZPJ1"
constexpr quint32 kAnswerTag = 0x5A504131; // "ZPA1"

// Moves `size` bytes with `io` (read or write), going on after an interruption; false when the
// other end is gone or the call fails.
template<typename Io, typename Byte> bool pjTransferAll(Io io, int fd, Byte* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = io(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool pjWriteAll(int fd, const char* data, qint64 size)
{
    return pjTransferAll(::write, fd, data, size);
}

bool pjReadAll(int fd, char* data, qint64 size)
{
    return pjTransferAll(::read, fd, data, size);
}

bool pjWriteFrame(int fd, const QByteArray& body)
{
    const quint32 n = quint32(body.size());
    const char head[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    return pjWriteAll(fd, head, 4) && pjWriteAll(fd, body.constData(), body.size());
}

bool pjReadFrame(int fd, QByteArray* body)
{
    unsigned char head[4];
    if (!pjReadAll(fd, reinterpret_cast<char*>(head), 4))
        return false;
    const quint32 n = quint32(head[0]) | quint32(head[1]) << 8 | quint32(head[2]) << 16 | quint32(head[3]) << 24;
    if (n > kMaxPictureFrame)
        return false;
    body->resize(qsizetype(n));
    return pjReadAll(fd, body->data(), n);
}

qint64 pjCpuUs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The job's processor time runs from what the worker has used so far: the system ends the
// worker (SIGXCPU) once it is spent.
void pjLimitCpu(int seconds)
{
    rusage use {};
    getrusage(RUSAGE_SELF, &use);
    const double used =
        double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    rlimit limit {};
    getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = rlim_t(std::ceil(used)) + rlim_t(seconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CPU, &limit);
}

// A field of /proc/self/status in KiB; -1 when it cannot be read.
qint64 pjStatusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the peak resident size back to the present one (Linux's clear_refs "5"); false when the
// system does not allow it.
bool pjResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}
} // namespace

QByteArray encodePictureJob(const PictureJob& job)
{
    QByteArray body;
    QDataStream s(&body, QIODevice::WriteOnly);
    s << kJobTag << job.data << job.format << job.bound << job.maxBytes << job.sizeOnly << job.exact;
    return body;
}

std::optional<PictureJob> decodePictureJob(const QByteArray& body)
{
    QDataStream s(body);
    quint32 tag = 0;
    PictureJob job;
    s >> tag >> job.data >> job.format >> job.bound >> job.maxBytes >> job.sizeOnly >> job.exact;
    if (s.status() != QDataStream::Ok || tag != kJobTag || job.format.isEmpty())
        return std::nullopt;
    return job;
}

QByteArray encodePictureAnswer(const PictureAnswer& a)
{
    QByteArray body;
    QDataStream s(&body, QIODevice::WriteOnly);
    // The bits alone travel: a picture with a colour table goes in 32 bits per pixel.
    QImage image = a.icon.image;
    if (!image.colorTable().isEmpty())
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    s << kAnswerTag << a.icon.declared << a.icon.error << a.icon.overLimit << a.cpuUs << a.grewKiB
      << qint32(image.width()) << qint32(image.height()) << qint32(image.format())
      << QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return body;
}

std::optional<PictureAnswer> decodePictureAnswer(const QByteArray& body)
{
    QDataStream s(body);
    quint32 tag = 0;
    PictureAnswer a;
    qint32 w = 0, h = 0, format = 0;
    QByteArray bits;
    s >> tag >> a.icon.declared >> a.icon.error >> a.icon.overLimit >> a.cpuUs >> a.grewKiB >> w >> h >> format >> bits;
    if (s.status() != QDataStream::Ok || tag != kAnswerTag)
        return std::nullopt;
    if (w == 0 && h == 0)
        return a;
    if (w < 0 || h < 0 || w > kMaxIconSide || h > kMaxIconSide || format <= QImage::Format_Invalid ||
        format >= QImage::NImageFormats)
        return std::nullopt;
    QImage image(w, h, QImage::Format(format));
    if (image.isNull() || image.sizeInBytes() != bits.size())
        return std::nullopt;
    std::memcpy(image.bits(), bits.constData(), size_t(bits.size()));
    a.icon.image = image;
    return a;
}

int runPictureWorkerLoop(int in, int out, int cpuSeconds)
{
    if (!pjWriteFrame(out, QByteArray(kPictureWorkerHello)))
        return 1;
    // The reader a first picture would load, loaded while the program is still starting and asks
    // for nothing yet (fonts stay for the first picture with text: they take longer to load).
    decodeIconHere("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
                   "height=\"8\"/></svg>",
                   "svg", QSize(8, 8), -1, false);
    for (;;) {
        QByteArray body;
        if (!pjReadFrame(in, &body))
            return 0; // the program closed its end
        const std::optional<PictureJob> job = decodePictureJob(body);
        if (!job)
            return 2;
        pjLimitCpu(cpuSeconds);
        const qint64 before = pjResetPeak() ? pjStatusKiB("VmRSS") : -1;
        const qint64 start = pjCpuUs();
        PictureAnswer answer;
        answer.icon = decodeIconHere(job->data, job->format, job->bound, job->maxBytes, job->sizeOnly, job->exact);
        answer.cpuUs = pjCpuUs() - start;
        // Without a peak that can be set back, the whole peak counts.
        const qint64 peak = pjStatusKiB("VmHWM");
        answer.grewKiB = peak < 0 ? 0 : qMax<qint64>(0, peak - qMax<qint64>(0, before));
        if (!pjWriteFrame(out, encodePictureAnswer(answer)))
            return 0;
    }
}
