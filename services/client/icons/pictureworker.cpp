#include "services/client/icons/pictureworker.h"

#include "core/guardedvalue.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
TLogger& pwLog()
{
    return vyrnFor(QStringLiteral("PictureWorker"));
}

GuardedValue<QString> g_program;
GuardedValue<PictureWorkerLimits> g_limits;

struct Verdict {
    bool drawn = false;
    QString why;
};

// The one worker of the process and what it was found to do; every field under `lock`.
struct Worker {
    std::mutex lock;
    // The running worker's id, also read without the lock: stopping ends it at once, even while
    // a job waits for it.
    std::atomic<pid_t> live {0};
    // Stopped: a job that the stop ended does not start another worker.
    std::atomic<bool> stopped {false};
    pid_t pid = 0;
    int fd = -1; // the program's end of the socket
    bool ready = false; // the hello came
    QElapsedTimer started;
    int restarts = 0;
    QHash<QByteArray, Verdict> verdicts; // by the digest of the SVG text
    // The digests of pictures that ran past the worker's limits: the same bytes are refused at
    // once, rather than costing the limit again (one icon in several places of a set).
    QHash<QByteArray, QString> pastLimits;
};

QByteArray pwDigest(const PictureJob& job)
{
    return QCryptographicHash::hash(job.format + '\0' + job.data, QCryptographicHash::Sha256);
}

Worker& pwWorker()
{
    static Worker w;
    return w;
}

void pwEnd(Worker& w)
{
    if (w.fd >= 0)
        ::close(w.fd);
    w.fd = -1;
    // Not reaped while `live` still names it, so that a stop never signals a reused id.
    w.live = 0;
    if (w.pid > 0) {
        ::kill(w.pid, SIGKILL);
        while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    w.pid = 0;
    w.ready = false;
}

// Starts the worker with its address-space limit in force before its program is loaded. Only
// system calls run between fork and exec.
bool pwSpawn(Worker& w, QString* why)
{
    const QByteArray program = QFile::encodeName(g_program.get());
    const PictureWorkerLimits limits = g_limits.get();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = QStringLiteral("no socket for the picture worker: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray cpu = QByteArray::number(qMax(1, limits.jobCpuSeconds));
    const char* argv[] = {program.constData(), "--worker", "--cpu", cpu.constData(), nullptr};
    const rlimit space {rlim_t(limits.addressSpaceBytes), rlim_t(limits.addressSpaceBytes)};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 2);
        // Nothing of the program's (connections, files) stays open in the worker.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::setrlimit(RLIMIT_AS, &space);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        *why = QStringLiteral("the picture worker could not be started: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    w.pid = pid;
    w.live = pid;
    w.fd = pair[0];
    w.ready = false;
    w.started.start();
    return true;
}

// The processor time the process has used, in milliseconds; -1 when it cannot be read.
qint64 pwCpuMs(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // After the command's closing parenthesis: state, then (fields 14 and 15) user and system time.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / qMax(1L, ticks);
}

// Waits until `fd` is readable (or writable), the deadline passes or `over` says the job has
// taken too long (asked every 20 ms).
bool pwWait(int fd, short events, const QDeadlineTimer& deadline, const std::function<bool()>& over = {})
{
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0 || (over && over()))
            return false;
        pollfd p {fd, events, 0};
        const int n = ::poll(&p, 1, left < 0 ? 20 : int(qMin<qint64>(left, 20)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool pwSend(int fd, const QByteArray& body, const QDeadlineTimer& deadline, const std::function<bool()>& over)
{
    const quint32 n = quint32(body.size());
    const char head[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    const QByteArray frame = QByteArray(head, 4) + body;
    qsizetype done = 0;
    while (done < frame.size()) {
        if (!pwWait(fd, POLLOUT, deadline, over))
            return false;
        const ssize_t k = ::send(fd, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k <= 0)
            return false;
        done += k;
    }
    return true;
}

bool pwReceive(int fd, QByteArray* body, const QDeadlineTimer& deadline, const std::function<bool()>& over = {})
{
    QByteArray got;
    qint64 want = 4;
    bool headRead = false;
    char buffer[65536];
    while (got.size() < want) {
        if (!pwWait(fd, POLLIN, deadline, over))
            return false;
        const ssize_t k = ::recv(fd, buffer, size_t(qMin<qint64>(sizeof buffer, want - got.size())), 0);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k <= 0)
            return false;
        got.append(buffer, k);
        if (!headRead && got.size() == 4) {
            const auto* h = reinterpret_cast<const unsigned char*>(got.constData());
            const qint64 n = qint64(h[0]) | qint64(h[1]) << 8 | qint64(h[2]) << 16 | qint64(h[3]) << 24;
            if (n > kMaxPictureFrame)
                return false;
            headRead = true;
            want = 4 + n;
        }
    }
    *body = got.mid(4);
    return true;
}

// A worker that is running and ready, started when there is none; false with the reason when
// none can be had by `deadline`.
bool pwReady(Worker& w, const QDeadlineTimer& deadline, QString* why)
{
    if (w.pid > 0 && !w.ready) {
        const QDeadlineTimer start =
            qMin(deadline, QDeadlineTimer(qMax<qint64>(0, g_limits.get().startMs - w.started.elapsed())));
        QByteArray hello;
        if (pwReceive(w.fd, &hello, start) && hello == kPictureWorkerHello) {
            w.ready = true;
        } else {
            *why = QStringLiteral("the picture worker did not start");
            pwEnd(w);
            return false;
        }
    }
    if (w.pid <= 0) {
        if (!pwSpawn(w, why))
            return false;
        return pwReady(w, deadline, why);
    }
    return true;
}

PictureAnswer pwRefused(const QString& why)
{
    PictureAnswer a;
    a.icon.error = why;
    return a;
}

PictureAnswer pwRun(const PictureJob& job, const QString& what, QDeadlineTimer deadline)
{
    Worker& w = pwWorker();
    const QByteArray digest = pwDigest(job);
    std::lock_guard guard(w.lock);
    if (auto known = w.pastLimits.constFind(digest); known != w.pastLimits.cend())
        return pwRefused(*known);
    w.stopped = false;
    QString why;
    if (!pwReady(w, deadline, &why)) {
        pwLog().error(QStringLiteral("picture worker"), why, xError);
        return pwRefused(why);
    }
    const int jobMs = g_limits.get().jobMs;
    const bool callerFirst = deadline < QDeadlineTimer(jobMs);
    const QDeadlineTimer jobDeadline = callerFirst ? deadline : QDeadlineTimer(jobMs);
    const int jobCpuMs = g_limits.get().jobCpuMs;
    const qint64 cpuAtStart = pwCpuMs(w.pid);
    bool overCpu = false;
    const auto over = [&] {
        const qint64 now = cpuAtStart < 0 ? -1 : pwCpuMs(w.pid);
        overCpu = now >= 0 && now - cpuAtStart > jobCpuMs;
        return overCpu;
    };
    QByteArray body;
    bool callersTime = false; // the caller's time ran out first: not the picture's fault
    if (pwSend(w.fd, encodePictureJob(job), jobDeadline, over) && pwReceive(w.fd, &body, jobDeadline, over)) {
        if (std::optional<PictureAnswer> answer = decodePictureAnswer(body))
            return *answer;
        why = QStringLiteral("the picture worker's answer was malformed");
    } else if (overCpu) {
        why = QStringLiteral("it took more than %1 ms of processor time to decode").arg(jobCpuMs);
    } else if (jobDeadline.hasExpired()) {
        callersTime = callerFirst;
        why = callerFirst ? QStringLiteral("the time for pictures was spent before it was decoded")
                          : QStringLiteral("it took more than %1 ms to decode").arg(jobMs);
    } else {
        why = QStringLiteral("the picture worker ended while decoding it (past its time or memory limit)");
    }
    // Whatever state the worker is in, it is not asked again: a new one is started at once, so
    // that it is ready for the next picture.
    pwEnd(w);
    if (w.stopped) {
        return pwRefused(QStringLiteral("the picture worker was stopped"));
    }
    ++w.restarts;
    if (!callersTime) {
        if (w.pastLimits.size() > 4096)
            w.pastLimits.clear();
        w.pastLimits.insert(digest, why);
    }
    pwLog().error(QStringLiteral("picture left out"),
                  QStringLiteral("%1: %2; the program's own picture stands in, the picture worker starts again")
                      .arg(what.isEmpty() ? QStringLiteral("a picture") : what.left(200), why),
                  xWarn);
    QString spawnWhy;
    pwSpawn(w, &spawnWhy);
    return pwRefused(why);
}
} // namespace

void setPictureWorkerProgram(const QString& path)
{
    stopPictureWorker();
    g_program.set(path);
}

QString pictureWorkerProgram()
{
    return g_program.get();
}

PictureWorkerLimits pictureWorkerLimits()
{
    return g_limits.get();
}

void setPictureWorkerLimits(const PictureWorkerLimits& limits)
{
    stopPictureWorker();
    g_limits.set(limits);
    std::lock_guard guard(pwWorker().lock);
    pwWorker().verdicts.clear();
    pwWorker().pastLimits.clear();
}

void startPictureWorker()
{
    if (g_program.get().isEmpty())
        return;
    Worker& w = pwWorker();
    std::lock_guard guard(w.lock);
    QString why;
    if (w.pid <= 0 && !pwSpawn(w, &why))
        pwLog().error(QStringLiteral("picture worker"), why, xError);
}

void stopPictureWorker()
{
    Worker& w = pwWorker();
    // A job under way on another thread ends at once with the worker (and starts no other).
    w.stopped = true;
    if (const pid_t pid = w.live.load(); pid > 0)
        ::kill(pid, SIGKILL);
    std::lock_guard guard(w.lock);
    pwEnd(w);
}

qint64 pictureWorkerPid()
{
    Worker& w = pwWorker();
    std::lock_guard guard(w.lock);
    return w.pid;
}

int pictureWorkerRestarts()
{
    Worker& w = pwWorker();
    std::lock_guard guard(w.lock);
    return w.restarts;
}

PictureAnswer runPictureJob(const PictureJob& job, const QString& what, QDeadlineTimer deadline)
{
    const QDeadlineTimer step = HttpThreadDeadline::current();
    if (!step.isForever() && step < deadline)
        deadline = step;
    if (g_program.get().isEmpty()) {
        PictureAnswer here;
        here.icon = decodeIconHere(job.data, job.format, job.bound, job.maxBytes, job.sizeOnly, job.exact);
        return here;
    }
    return pwRun(job, what, deadline);
}

bool vetSvgText(const QByteArray& svg, int side, QString* why)
{
    if (g_program.get().isEmpty())
        return true;
    const QByteArray key = QCryptographicHash::hash(svg, QCryptographicHash::Sha256) + QByteArray::number(side);
    {
        Worker& w = pwWorker();
        std::lock_guard guard(w.lock);
        if (auto it = w.verdicts.constFind(key); it != w.verdicts.cend()) {
            if (why)
                *why = it->why;
            return it->drawn;
        }
    }
    Verdict v;
    PictureJob job;
    // The worker takes the text's own content first: that reading is part of what it measures.
    job.data = svg;
    job.format = "svg";
    job.bound = QSize(side, side);
    job.exact = true;
    if (!job.data.isEmpty()) {
        const PictureAnswer a = runPictureJob(job, QStringLiteral("SVG text"));
        const PictureWorkerLimits limits = g_limits.get();
        if (a.icon.image.isNull())
            v.why = a.icon.error.isEmpty() ? QStringLiteral("not a drawable SVG") : a.icon.error;
        else if (a.cpuUs > limits.vetCpuUs)
            v.why = QStringLiteral("drawing it took %1 ms, more than the %2 ms a picture may take")
                        .arg(a.cpuUs / 1000)
                        .arg(limits.vetCpuUs / 1000);
        else if (a.grewKiB > limits.vetKiB)
            v.why = QStringLiteral("drawing it took %1 KiB, more than the %2 KiB a picture may take")
                        .arg(a.grewKiB)
                        .arg(limits.vetKiB);
        else
            v.drawn = true;
    }
    if (!v.drawn)
        pwLog().error(QStringLiteral("SVG left out"), v.why, xWarn);
    // A refusal for lack of time is not the picture's verdict: the time may come back.
    const bool timeSpent = !v.drawn && HttpThreadDeadline::current().hasExpired();
    if (!timeSpent) {
        Worker& w = pwWorker();
        std::lock_guard guard(w.lock);
        if (w.verdicts.size() > 4096)
            w.verdicts.clear();
        w.verdicts.insert(key, v);
    }
    if (why)
        *why = v.why;
    return v.drawn;
}
