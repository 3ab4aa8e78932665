#pragma once
// HTTP transfer: one blocking HTTP/1.1 request on libcurl, run on the calling thread.
// The downloader and the web-service clients share it so that time-outs, TLS and size limits mean
// the same everywhere.
//
// - The time-out is an inactivity limit: the transfer is given up when no byte has been sent or
//   received for that long, however long the whole transfer takes.
// - TLS peers are always verified. The CA file (PEM) is the one set here, or the system store.
// - HTTP/1.1 only, so the status line keeps its reason phrase; no redirects are followed and
//   only http and https addresses are accepted.
// - The body is capped; a larger body fails the transfer, at once when its announced length
//   is larger.
// - A deadline, when set, ends the whole call however the peer behaves (a total budget that a
//   caller on the UI thread spends over several calls).
// - A large body can go to a device as it arrives instead of into memory.
// - The calling thread can cancel its transfers at any time (HttpThreadCancel).
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

using HttpHeader = QPair<QByteArray, QByteArray>;

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    // Sent in this order. An empty value is sent as an empty header, not dropped.
    QList<HttpHeader> headers;
    QByteArray body; // sent when not empty or when the method is POST
    int connectTimeoutMs = 10000;
    int inactivityTimeoutMs = 30000;
    qint64 maxBodyBytes = 64LL * 1024 * 1024;
    QString caFile; // empty: httpCaFile()
    QDeadlineTimer deadline {QDeadlineTimer::Forever};
    // When set, the body of a 2xx response is written here as it arrives (the cap still holds)
    // and the response's body stays empty; other responses keep theirs. A failed write fails
    // the transfer. The device must be open for writing.
    QIODevice* bodySink = nullptr;
};

struct HttpResponse {
    // A response came: status and reason are those of its (last) status line. False when the
    // transfer failed before or while the response arrived; error then says why.
    bool received = false;
    // The whole body arrived. A response whose body broke off has received true, complete false.
    bool complete = false;
    int status = 0;
    QString reason;
    QList<HttpHeader> headers; // of the last response, as sent
    QByteArray body;
    QString error; // empty after a complete transfer
    bool timedOut = false;
    bool cancelled = false; // given up at the calling thread's request (HttpThreadCancel)
    bool tooLarge = false; // the body (or the length it announced) was over the cap

    bool ok() const { return received && complete; }
    QByteArray header(const QByteArray& name) const; // first of that name, case-insensitive
};

// Never raises; every failure ends up in HttpResponse::error.
HttpResponse httpTransfer(const HttpRequest& request);

// While one lives, every transfer the calling thread starts ends by its deadline at the latest
// (a request's own earlier deadline still holds): a step on the UI thread that goes through
// several clients, each with limits of its own, gets one budget for all of them. Scopes nest;
// an inner one can shorten the outer deadline, never extend it.
//
// A host (scheme, name and port) that did not answer in time within the outermost scope is not
// asked again while it lives: later transfers to it fail at once, with timedOut set, so that a
// silent peer costs the step one limit, not one per call.
//
// Within the outermost scope the thread's transfers also share their connections (kept open
// while the peer allows), TLS sessions and name lookups; what is still open closes when that
// scope ends.
class HttpThreadDeadline {
public:
    explicit HttpThreadDeadline(QDeadlineTimer deadline);
    ~HttpThreadDeadline();
    HttpThreadDeadline(const HttpThreadDeadline&) = delete;
    HttpThreadDeadline& operator=(const HttpThreadDeadline&) = delete;

    // The deadline in force on the calling thread (Forever outside any scope): what parses an
    // answer inside the step checks it too.
    static QDeadlineTimer current();
    // The hosts found silent in the calling thread's outermost scope, as "https://name:port".
    static QStringList silentHosts();

private:
    QDeadlineTimer m_outer;
    bool m_outermost = false;
};

// While one lives, every transfer the calling thread makes is given up as soon as `cancelled`
// says so: a thread asked to stop does not wait out a download that a peer keeps alive. The
// test runs between the transfer's steps, at least every 50 ms, on the transferring thread; it
// must be cheap and must not block. Scopes nest, and any one of them can cancel. A device the
// body went to keeps what it got: removing a partial file is its owner's part.
class HttpThreadCancel {
public:
    explicit HttpThreadCancel(std::function<bool()> cancelled);
    ~HttpThreadCancel();
    HttpThreadCancel(const HttpThreadCancel&) = delete;
    HttpThreadCancel& operator=(const HttpThreadCancel&) = delete;

    // A scope of the calling thread asks to cancel.
    static bool requested();

private:
    std::function<bool()> m_cancelled;
    HttpThreadCancel* m_outer = nullptr;
};

// The process-wide CA file for TLS verification; empty (the default) means the system store.
// Tests point it at a CA they made.
void setHttpCaFile(const QString& path);
QString httpCaFile();
