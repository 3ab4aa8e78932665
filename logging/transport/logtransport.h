#pragma once
// TLogTransport and TLogRecord: the seam between the log front end and the transport that carries
// records away.
#include "core/reflection/method.h"
#include "core/reflection/typeinfo.h"
#include "logging/transport/logrecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>

class TObject;
class TLogConnection;

// Levels of a record as it travels; Info is the lowest.
enum class TxLogLevel { Info = 0, FYI = 1, Warning = 2, Error = 3 };
ZR_ENUM(TxLogLevel, Info, FYI, Warning, Error)

// The least visible member an object's data carries: SendBig asks for every field.
enum class TMemberVisibility { mvPrivate, mvProtected, mvPublic, mvPublished };

// Called once per new connection object (sender, connection).
using TLoggerCreateEvent = TEvent<TObject*, TLogConnection*>;
// Called after every record the core send let out: text, level, service, data format, data.
using TLogSendEvent = TEvent<const QString&, int, const QString&, int, const QByteArray&>;

// The remote log transport as the front end sees it. It owns the minimum level, the broker
// address and service, the connection object (made by the first record that leaves the
// process) and the two class events. A network transport implements deliver() and
// objectData(); every member is safe to use from any thread.
class TLogTransport {
public:
    TLogTransport();
    virtual ~TLogTransport();
    TLogTransport(const TLogTransport&) = delete;
    TLogTransport& operator=(const TLogTransport&) = delete;

    // The core send: puts the record on its way and hands it back made, with the service it
    // went to; no level test.
    TLogRecord Send(TLogRecord record);
    // The core send with the record's fields as arguments.
    TLogRecord Send(const QString& msg, int level, const QString& service, int dataFormat, const QByteArray& data,
                    const QString& logClass, const QByteArray& msgData);
    // An object's published members (or more, by visibility) as data format 3. Nothing is
    // made below the minimum level or without an object.
    TLogRecord Send(const QString& msg, const TObject* obj, TMemberVisibility minVisibility, int maxNesting, int level,
                    const QString& service, const QString& logClass, const QByteArray& msgData);

    // The typed forms. Each makes nothing below the minimum level; the text is everything
    // (data format 0) unless told. An empty service means the transport's own.
    TLogRecord Send(const QString& msg, TxLogLevel level, const QString& service = {}, const QString& logClass = {},
                    const QByteArray& msgData = {});
    // `fmt` filled with `args` as the printf family does (%d %u %x %s %f %e %g %n %%, with
    // flags, width, precision and "*"), in the US number format; a format that does not fit
    // its arguments sends the format and the reason instead.
    TLogRecord Send(const QString& fmt, const QVariantList& args, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    // "msg = value".
    TLogRecord Send(const QString& msg, const QString& value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    TLogRecord Send(const QString& msg, const char* value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    TLogRecord Send(const QString& msg, qint64 value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    TLogRecord Send(const QString& msg, int value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    TLogRecord Send(const QString& msg, bool value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    // 15 significant digits, "." as the separator.
    TLogRecord Send(const QString& msg, double value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    // The list's comma text as data format 1.
    TLogRecord Send(const QString& msg, const QStringList& value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    // The bytes as data format 2.
    TLogRecord Send(const QString& msg, const QByteArray& value, TxLogLevel level, const QString& service = {},
                    const QString& logClass = {}, const QByteArray& msgData = {});
    // A copy of `size` bytes at `address` as data format 2; nothing without an address or bytes.
    TLogRecord Send(const QString& msg, const void* address, qsizetype size, TxLogLevel level,
                    const QString& service = {}, const QString& logClass = {}, const QByteArray& msgData = {});
    TLogRecord Send(const QString&, std::nullptr_t, TxLogLevel, const QString& = {}, const QString& = {},
                    const QByteArray& = {}) = delete;

    // Method entry and exit (levels 4 and 5), whatever the minimum level. With an instance the
    // text is "<class>.<method>"; a component (an object with a "Name") gives
    // "<class>(<name>).<method>".
    TLogRecord EnterMethod(const QString& methodName, const QString& service = {});
    TLogRecord EnterMethod(const TObject* instance, const QString& methodName, const QString& service = {});
    TLogRecord ExitMethod(const QString& methodName, const QString& service = {});
    TLogRecord ExitMethod(const TObject* instance, const QString& methodName, const QString& service = {});
    // The deepest nesting of object data the front end asks for.
    static constexpr int kMaxNesting = 5;
    static constexpr int kEnterMethodLevel = 4;
    static constexpr int kExitMethodLevel = 5;

    TxLogLevel FLogLevel() const { return TxLogLevel(m_level.load()); }
    void SetLogLevel(TxLogLevel level) { m_level.store(int(level)); }
    bool passes(TxLogLevel level) const { return int(level) >= m_level.load(); }

    // Sets the broker and the service, then sends the record "connected" to them.
    virtual void Connect(const QString& broker, const QString& service);
    // Frees the connection object; the next record makes a new one.
    virtual void Disconnect();
    double GetClientID() const; // 0 without a connection object
    bool hasConnection() const;
    QString StateText() const; // empty without a connection object
    QString broker() const;
    QString service() const;

    void setOnLoggerCreate(const TLoggerCreateEvent& h);
    TLoggerCreateEvent onLoggerCreate() const;
    void setOnSend(const TLogSendEvent& h);
    TLogSendEvent onSend() const;

protected:
    virtual std::shared_ptr<TLogConnection> newConnection();
    // Puts a built record on its way through the connection object; runs on the sending thread.
    virtual void deliver(TLogConnection& connection, const TLogRecord& record);
    // The data of the object form, already compressed. The default has none: the JSON side
    // plugs in here, and it leaves secret members out.
    virtual QByteArray objectData(const TObject* obj, TMemberVisibility minVisibility, int maxNesting);

private:
    mutable std::mutex m_lock;
    std::atomic<int> m_level {int(TxLogLevel::Warning)};
    QString m_broker;
    QString m_service;
    std::shared_ptr<TLogConnection> m_connection;
    // The broker last given to m_connection: a record moves the connection only when they differ.
    QString m_connectionBroker;
    TLoggerCreateEvent m_onLoggerCreate;
    TLogSendEvent m_onSend;
};

// The process-wide transport (`CloudLog`): the installed one, or an in-process transport
// that reaches no network. The caller of setLogTransport keeps the object alive while
// installed; nullptr puts the in-process one back. The new transport takes over the class
// events of the one it replaces unless it has its own.
TLogTransport& logTransport();
void setLogTransport(TLogTransport* t);

// The information text last computed by any logger; the viewer asks for it.
QString LoggerInfoStr();
void SetLoggerInfoStr(const QString& s);
