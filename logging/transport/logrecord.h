#pragma once
// TLogRecord: one log record, in the one form it has from the front end down to the wire.
#include <QByteArray>
#include <QString>

// Data formats of a record.
enum : int {
    dfNone = 0, // the text is everything
    dfCommaText = 1, // comma text of a string list, UTF-8
    dfBytes = 2,
    dfObjectJson = 3, // an object's JSON, UTF-8, zlib stream
    dfConnected = -1, // the record "connected"
};

// One log record as the front end fills it (by name), the transport puts it on the wire and
// the front end keeps it. A default record is the empty record: nothing left the process. An
// empty service means the transport's own.
// Every member has an initialiser, so a record filled by name leaves the others as here.
struct TLogRecord {
    QString MessageText {};
    int Level = 0; // TxLogLevel as on the wire
    QString Service {};
    int DataFormat = dfNone;
    QByteArray Data {};
    QString LogClass {};
    QByteArray MessageData {};
    bool Made = false;

    bool isEmpty() const { return !Made; }
    bool operator==(const TLogRecord&) const = default;
};

// The service of a record when neither it nor its sender names one: the broker cannot route an
// empty name.
inline QString defaultLogService()
{
    return QStringLiteral("Default");
}

// The record the loose-argument forms of Send and HandleMessage describe.
inline TLogRecord logRecordOf(const QString& service, const QString& message, int level, int dataFormat,
                              const QByteArray& data, const QString& logClass, const QByteArray& messageData)
{
    return TLogRecord {.MessageText = message,
                       .Level = level,
                       .Service = service,
                       .DataFormat = dataFormat,
                       .Data = data,
                       .LogClass = logClass,
                       .MessageData = messageData,
                       .Made = true};
}
