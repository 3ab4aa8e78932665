#pragma once
// HttpRequest and takeHttpRequest(): one HTTP/1.1 request as the test peers read it.
#include <QByteArray>
#include <QList>
#include <QPair>

// One HTTP/1.1 request as the test servers read it off a connection.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The client lets the connection carry another request after this one: HTTP/1.1 unless it
    // sent "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
    bool keepAlive = false;
};

enum class HttpRead { Incomplete, Complete, HeadTooLarge, BodyTooLarge };

// Takes one request from the front of the bytes received so far: the head up to the blank
// line, then Content-Length bytes of body. On Complete those bytes leave the buffer and what
// follows them (the start of the next request on a kept connection) stays; a head without its
// end beyond maxHeadBytes, or a body length that is negative or beyond maxBodyBytes, is refused.
HttpRead takeHttpRequest(QByteArray& buf, qsizetype maxHeadBytes, qint64 maxBodyBytes, HttpRequest* out);
