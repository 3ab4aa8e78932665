#pragma once
// CloudLog and tLogHostCFG: the network log transport over ZeroMQ and where the log host is.
#include "core/objects/tao.h"
// The network side of the log transport (`CloudLog`): the front end's transport with one
// TxCloudLogger as its connection object, object data as compressed JSON, and the setting that
// says where the log host is.
#include "core/reflection/strings.h"
#include "logging/transport/logtransport.h"

#include <QStringList>

#include <atomic>
#include <memory>

class TxCloudLogger;

// Where start-up connects the log: a settings object in "CFG". The built-in host is a name of
// ours; tests and the demo write settings that point at a local peer.
class tLogHostCFG : public TAO {
    ZR_OBJECT(tLogHostCFG, TAO)
public:
    static constexpr const char* kDefaultHost = "vyrnlog.zelvo.example";
    static constexpr int kDefaultPort = 7337;
    static constexpr const char* kDefaultService = "test";

    void create() override;

    QString host;
    int port = 0;
    QString service;

    // "tcp://" host ":" port, as the connection takes it.
    QString address() const;
};

// The log host settings as start-up takes them: the built-in values, then the file's when there
// is one; a file that cannot be used is logged and changes nothing.
std::unique_ptr<tLogHostCFG> loadLogHostCfg();

class CloudLog : public TLogTransport {
public:
    CloudLog();
    ~CloudLog() override; // frees the connection: its thread is joined, its socket closed

    // An object's members as JSON text: "@Class" first, then the members of at least the given
    // visibility (listed public properties, then published ones; a name once), every value a
    // JSON string except nested objects, which stop at maxNesting (nesting starts at 1). An
    // object met again is written as "(<class> @ <address>)"; secret members as "***".
    static QString ObjectToJson(const TObject* obj, TMemberVisibility minVisibility, int maxNesting);

    // The connection object while there is one (tests and benchmarks look at its counters).
    std::shared_ptr<TxCloudLogger> logger() const;

protected:
    std::shared_ptr<TLogConnection> newConnection() override;
    void deliver(TLogConnection& connection, const TLogRecord& record) override;
    QByteArray objectData(const TObject* obj, TMemberVisibility minVisibility, int maxNesting) override;

private:
    mutable std::mutex m_lock; // the last connection made, for logger(); not on the send path
    std::weak_ptr<TxCloudLogger> m_last;
};

// Debug switch of the module: when on, every message text sent through the transport is also
// appended to vyrnMem. Nothing in the program turns it on.
extern std::atomic<bool> vyrnLogMem;
QStringList vyrnMem();
