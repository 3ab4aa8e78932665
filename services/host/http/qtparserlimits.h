#pragma once
// QtParserLimits: the bounds of the HTTP request parser in Qt's HTTP server (6.4), within which the framer writes.
// Found by feeding heads to a QAbstractHttpServer and watching what its handler gets (the
// framer's differential test keeps doing so). Past any of them Qt does not refuse the request:
// it hands the route the request line alone, with no fields and no body, and reads the body's
// bytes as further requests. The request line, the method and the body have no bound of their
// own there.
#include <QtGlobal>

namespace QtParserLimits {
// Field lines of one head; the 101st makes Qt read the head apart.
constexpr int Fields = 100;
// Bytes of one field line, without its line end.
constexpr qsizetype FieldLine = 100 * 1024;
// Bytes of the field lines of one head with their line ends, the request line not counted
// (a few bytes either way: Qt counts them as it reads).
constexpr qsizetype FieldBlock = 256 * 1024;
} // namespace QtParserLimits
