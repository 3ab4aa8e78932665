#include "core/guardedvalue.h"
#include "core/io/httptransfer.h"

#include "core/boundedtext.h"

#include <QElapsedTimer>
#include <QFileDevice>
#include <QIODevice>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {
GuardedValue<QString> g_caFile;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Progress {
    HttpResponse* response = nullptr;
    qint64 maxBody = 0;
    QIODevice* sink = nullptr;
    qint64 bodyBytes = 0;
    bool capped = false;
    bool sinkFailed = false;
    QString sinkError;
    bool cancelled = false;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    QElapsedTimer sinceActivity;

    void touch() { sinceActivity.restart(); }
};

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* p = static_cast<Progress*>(user);
    const size_t n = size * count;
    p->touch();
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    HttpResponse& r = *p->response;
    if (line.startsWith("HTTP/")) {
        // A new status line (after an interim 1xx response): this one is the response.
        r.received = true;
        r.headers.clear();
        r.body.clear();
        p->bodyBytes = 0;
        const int sp1 = line.indexOf(' ');
        const int sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
        r.status = line.mid(sp1 + 1, sp2 < 0 ? -1 : sp2 - sp1 - 1).toInt();
        r.reason = sp2 < 0 ? QString() : QString::fromLatin1(line.mid(sp2 + 1));
    } else if (const int colon = line.indexOf(':'); colon > 0) {
        r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* p = static_cast<Progress*>(user);
    const size_t n = size * count;
    p->touch();
    if (p->bodyBytes + qint64(n) > p->maxBody) {
        p->capped = true;
        return 0; // makes libcurl stop with a write error
    }
    p->bodyBytes += qint64(n);
    const int status = p->response->status;
    if (p->sink && status >= 200 && status < 300) {
        // A failed write shows here, while the transfer can still say so, with the device's own
        // reason: an unbuffered device (AtomicFile) writes through to its file, and a file
        // device that holds small writes back is flushed each time.
        auto* file = qobject_cast<QFileDevice*>(p->sink);
        if (p->sink->write(data, qint64(n)) != qint64(n) || (file && !file->flush())) {
            p->sinkFailed = true;
            p->sinkError = p->sink->errorString();
            return 0;
        }
        return n;
    }
    p->response->body.append(data, qsizetype(n));
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* p = static_cast<Progress*>(user);
    if (HttpThreadCancel::requested()) {
        p->cancelled = true;
        return 1; // makes libcurl stop at once
    }
    if (dlnow != p->lastDown || ulnow != p->lastUp) {
        p->lastDown = dlnow;
        p->lastUp = ulnow;
        p->touch();
    }
    return 0;
}

struct CurlEasy {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlMulti {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlList {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool connected(CURL* easy, bool tls)
{
    curl_off_t t = 0;
    curl_easy_getinfo(easy, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &t);
    return t > 0;
}
} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const HttpHeader& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

void setHttpCaFile(const QString& path)
{
    g_caFile.set(path);
}

QString httpCaFile()
{
    return g_caFile.get();
}

namespace {
thread_local HttpThreadCancel* t_cancelScope = nullptr;
thread_local QDeadlineTimer t_threadDeadline {QDeadlineTimer::Forever};
thread_local int t_scopes = 0;
thread_local QStringList t_silentHosts;

struct CurlShare {
    void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
// The calls of one step go to a few hosts many times over (a listing, then each icon): within
// the outermost scope they share open connections, TLS sessions and name lookups, so a host
// costs one handshake per step instead of one per call. Only this thread uses it, so it needs
// no locks; it ends, closing what it kept open, with the scope.
thread_local std::unique_ptr<CURLSH, CurlShare> t_stepShare;

CURLSH* newStepShare()
{
    initCurlOnce();
    CURLSH* share = curl_share_init();
    if (!share)
        return nullptr;
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return share;
}

// "https://name:port", the default port filled in; empty for what is no http(s) address.
QString originOf(const QString& url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return QStringLiteral("%1://%2:%3")
        .arg(scheme, u.host().toLower())
        .arg(u.port(scheme == QLatin1String("https") ? 443 : 80));
}
} // namespace

HttpThreadDeadline::HttpThreadDeadline(QDeadlineTimer deadline) : m_outer(t_threadDeadline)
{
    m_outermost = t_scopes++ == 0;
    if (m_outermost) {
        t_silentHosts.clear();
        t_stepShare.reset(newStepShare());
    }
    if (m_outer.isForever() || deadline < m_outer)
        t_threadDeadline = deadline;
}

HttpThreadDeadline::~HttpThreadDeadline()
{
    t_threadDeadline = m_outer;
    --t_scopes;
    if (m_outermost) {
        t_silentHosts.clear();
        t_stepShare.reset();
    }
}

QDeadlineTimer HttpThreadDeadline::current()
{
    return t_threadDeadline;
}

QStringList HttpThreadDeadline::silentHosts()
{
    return t_silentHosts;
}

HttpThreadCancel::HttpThreadCancel(std::function<bool()> cancelled)
    : m_cancelled(std::move(cancelled)), m_outer(t_cancelScope)
{
    t_cancelScope = this;
}

HttpThreadCancel::~HttpThreadCancel()
{
    t_cancelScope = m_outer;
}

bool HttpThreadCancel::requested()
{
    for (const HttpThreadCancel* scope = t_cancelScope; scope; scope = scope->m_outer)
        if (scope->m_cancelled && scope->m_cancelled())
            return true;
    return false;
}

static HttpResponse transfer(const HttpRequest& request);

HttpResponse httpTransfer(const HttpRequest& request)
{
    if (t_scopes == 0)
        return transfer(request);
    const QString origin = originOf(request.url);
    if (!origin.isEmpty() && t_silentHosts.contains(origin)) {
        HttpResponse response;
        response.timedOut = true;
        response.error = QStringLiteral("Time-out: %1 did not answer earlier in this step and is not asked again")
                             .arg(boundedText(origin));
        return response;
    }
    HttpRequest capped = request;
    const QDeadlineTimer scoped = t_threadDeadline;
    if (!scoped.isForever() && (request.deadline.isForever() || scoped < request.deadline))
        capped.deadline = scoped;
    HttpResponse response = transfer(capped);
    // No answer before the call's own limit (connecting or the first byte of the answer): the
    // host is silent. A call cut short by the step's time says nothing about its host.
    if (response.timedOut && !response.received && !capped.deadline.hasExpired() && !origin.isEmpty() &&
        !t_silentHosts.contains(origin))
        t_silentHosts.append(origin);
    return response;
}

namespace {
// The easy handle's options for `request`: address, TLS, limits, the callbacks that report to
// `progress`, the method and its body.
void setTransferOptions(CURL* e, const HttpRequest& request, Progress& progress, char* errorText)
{
    // libcurl keeps its own copies of the texts given here.
    const QByteArray url = request.url.toUtf8();
    const QString ca = request.caFile.isEmpty() ? httpCaFile() : request.caFile;
    const QByteArray caBytes = ca.toLocal8Bit();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty()) {
        // The given CA replaces the system store instead of joining it.
        curl_easy_setopt(e, CURLOPT_CAINFO, caBytes.constData());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    qint64 connectLimit = qMax(1, request.connectTimeoutMs);
    if (!request.deadline.isForever())
        connectLimit = qBound(qint64(1), request.deadline.remainingTime(), connectLimit);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(connectLimit));
    // A body announced larger than the cap is refused before any of it is read.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(qMax<qint64>(0, request.maxBodyBytes)));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &progress);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &progress);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (t_stepShare)
        curl_easy_setopt(e, CURLOPT_SHARE, t_stepShare.get());

    const QByteArray method = request.method.toUpper();
    if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.constData());
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        if (!request.body.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.constData());
        }
    }
}

std::unique_ptr<curl_slist, CurlList> requestHeaders(const HttpRequest& request)
{
    curl_slist* list = nullptr;
    for (const HttpHeader& h : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would drop it).
        const QByteArray line = h.second.isEmpty() ? h.first + ';' : h.first + ": " + h.second;
        list = curl_slist_append(list, line.constData());
    }
    list = curl_slist_append(list, "Expect:"); // no 100-continue round trip before a body
    return std::unique_ptr<curl_slist, CurlList>(list);
}

// Drives the transfer until it ends, is cancelled (progress says so) or runs out of time (the
// response says so); libcurl's own outcome is returned.
CURLcode runTransfer(CURLM* multi, CURL* e, const HttpRequest& request, Progress& progress, HttpResponse& response)
{
    const bool tls = request.url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    curl_multi_add_handle(multi, e);
    const int limit = qMax(1, request.inactivityTimeoutMs);
    bool isConnected = false;
    progress.touch();
    for (;;) {
        if (HttpThreadCancel::requested()) {
            progress.cancelled = true;
            break;
        }
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            response.error = QString::fromUtf8(curl_multi_strerror(mc));
            break;
        }
        if (!running)
            break;
        // The connect phase has its own limit; the inactivity limit runs from the connection on.
        if (!isConnected) {
            isConnected = connected(e, tls);
            if (isConnected)
                progress.touch();
            else
                progress.sinceActivity.restart();
        }
        if (progress.sinceActivity.elapsed() >= limit) {
            response.timedOut = true;
            response.error = QStringLiteral("Time-out: no data for %1 ms").arg(limit);
            break;
        }
        if (request.deadline.hasExpired()) {
            response.timedOut = true;
            response.error = QStringLiteral("Time-out: the call's time is up");
            break;
        }
        qint64 wait = qBound(qint64(1), qint64(limit) - progress.sinceActivity.elapsed(), qint64(50));
        if (!request.deadline.isForever())
            wait = qBound(qint64(1), request.deadline.remainingTime(), wait);
        curl_multi_poll(multi, nullptr, 0, int(wait), nullptr);
    }

    CURLcode code = CURLE_OK;
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &pending))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
            code = msg->data.result;
    curl_multi_remove_handle(multi, e);
    return code;
}

// What the response says of how the transfer ended, when nothing stopped it earlier.
void settleResponse(HttpResponse& response, const Progress& progress, CURLcode code, const char* errorText,
                    qint64 maxBodyBytes)
{
    if (progress.cancelled) {
        // Whatever else went wrong meanwhile, the caller asked for the end.
        response.cancelled = true;
        response.timedOut = false;
        response.error = QStringLiteral("Transfer cancelled");
    } else if (!response.error.isEmpty()) {
        return;
    } else if (progress.sinkFailed) {
        response.error = QStringLiteral("Cannot write the body: ") + progress.sinkError;
    } else if (progress.capped || code == CURLE_FILESIZE_EXCEEDED) {
        response.tooLarge = true;
        response.error = QStringLiteral("Response body larger than %1 bytes").arg(maxBodyBytes);
    } else if (code != CURLE_OK) {
        response.error = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    } else if (!response.received) {
        response.error = QStringLiteral("No response");
    } else {
        response.complete = true;
    }
}
} // namespace

static HttpResponse transfer(const HttpRequest& request)
{
    HttpResponse response;
    initCurlOnce();
    std::unique_ptr<CURL, CurlEasy> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMulti> multi(curl_multi_init());
    if (!easy || !multi) {
        response.error = QStringLiteral("libcurl could not be initialised");
        return response;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    Progress progress;
    progress.response = &response;
    progress.maxBody = request.maxBodyBytes;
    progress.sink = request.bodySink;
    setTransferOptions(easy.get(), request, progress, errorText);
    const std::unique_ptr<curl_slist, CurlList> headers = requestHeaders(request);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    const CURLcode code = runTransfer(multi.get(), easy.get(), request, progress, response);
    settleResponse(response, progress, code, errorText, request.maxBodyBytes);
    return response;
}
