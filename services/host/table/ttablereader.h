#pragma once
// tTableReader: the loop thread that keeps one hot table in memory.
// Each pass reads the whole table, builds its ASCII table text and raises nChanged when the text
// differs from the last.
#include "core/reflection/method.h"
#include "core/reflection/notify.h"
#include "core/thread/txloopthread.h"
#include "services/host/table/keptstatement.h"
#include "services/host/table/tdbrow.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Opens a connection of the calling thread under the given name (the caller removes it).
using TableConnector = std::function<QSqlDatabase(const QString& connectionName)>;

// One pass's table: its text ("[...]", pure ASCII), its row count, its first row object, and
// the text as a service answers it ({"value":"<text as a JSON string>"}), made once with the
// table rather than on every request. Immutable once made; a request keeps the one it took for
// as long as it needs it.
struct THotArray {
    QByteArray text;
    int count = 0;
    QByteArray firstRow;
    QByteArray answer;
};

class tTableReader : public TXLoopThread {
    ZR_OBJECT(tTableReader, TXLoopThread)
public:
    explicit tTableReader(bool createSuspended = true) : TXLoopThread(createSuspended) {}
    ~tTableReader() override;

    void init() override;
    void Work() override;
    // Called at the end of every pass, for descendants.
    virtual void GotData() {}

    // The table and the key column are set before the reader starts.
    QString tn;
    QString kf;
    // Program text appended to the statement after a blank (a WHERE or ORDER BY clause); never
    // taken from a request.
    QString getQuery() const;
    void setQuery(const QString& v);
    QStringList getFields() const;
    void AddField(const QString& afield);
    bool getAllFields() const;
    void setAllFields(bool v);
    bool getdoJson() const { return m_doJson.load(); }
    void setdoJson(bool v) { m_doJson.store(v); }
    bool getNotifyChanged() const { return m_notifyChanged.load(); }
    void setNotifyChanged(bool v) { m_notifyChanged.store(v); }
    bool getworking() const { return m_working.load(); }
    int getLastCount() const { return m_lastCount.load(); }

    // The table of the last pass whose query succeeded; nullptr before that, and while doJson
    // is off.
    std::shared_ptr<const THotArray> JsonArray() const;
    // The row of that key in the last successful pass, or nullptr.
    std::shared_ptr<const TDBRow> Get(const QString& akey) const;
    // That row's "name=text" lines; empty when there is no such row.
    QStringList GetList(const QString& akey) const;
    // The statement a pass runs.
    QString statement() const;

    // Set before the reader starts.
    TableConnector connector;
    TNotifyEvent onAfterFirstRun;
    TNotifyEvent onAfterEveryRun;
    // Raised on the reader's thread with the reader as sender when a pass changed the text.
    // Handlers are added before the reader starts.
    std::unique_ptr<txNotify> nChanged;

protected:
    void Execute() override;

private:
    // Runs asql on the reader's connection (its own thread only), through the statement it keeps
    // for that text: the number of rows, or -1 (logged) when it fails.
    int nq(const QString& asql);
    // Runs the kept statement once; false when it failed.
    bool runKept(const QString& asql, bool& reused);
    bool connect();
    void disconnect();
    // One pass over the query's rows; false when nothing could be read.
    bool readRows(bool doJson, bool* changed);

    mutable std::mutex m_lock; // the settings below, the array and the rows
    QString m_query;
    QStringList m_fields;
    std::shared_ptr<const THotArray> m_array;
    QHash<QString, std::shared_ptr<const TDBRow>> m_rows;

    std::atomic<bool> m_doJson {false};
    std::atomic<bool> m_notifyChanged {false};
    std::atomic<bool> m_working {false};
    std::atomic<int> m_lastCount {0};

    // The reader's own thread only.
    QString m_connectionName;
    // A pass failed and was logged; the next failures are not, until a pass succeeds.
    bool m_failing = false;
    // Logs a failed pass when it is the first since the last good one.
    void failedPass(const QString& what, const QString& why);
    // The reader's connection, and the statement of its passes kept on it: its values are read
    // on our side, date-times in no zone, where Qt's driver would ask for the zone at every one.
    QSqlDatabase m_db;
    std::unique_ptr<KeptStatement> m_statement;
    QString m_statementText;
    QList<TableColumn> m_lastColumns;
};

// Date-time and time-stamp columns as text in row objects; off unless the program sets it.
inline std::atomic<bool> DatesAsStrings {false};
