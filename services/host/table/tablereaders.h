#pragma once
// TableReaders: the process's hot-table readers by table name.
// One shared reader per configured table, started on first demand, replaced on request, all stopped
// at exit.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "services/host/table/ttablereader.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class tTableReaders : public TObject {
    ZR_OBJECT(tTableReaders, TObject)
public:
    ~tTableReaders() override;

    // The pause between passes is kept within these bounds (the loop counts whole seconds); a
    // pause of 0 is a single pass, after which the reader keeps its last table and ends.
    static constexpr int MinWaitMS = 1000;
    static constexpr int MaxWaitMS = 3600 * 1000;
    static int clampWaitMS(int ms);

    // Set by the table service from its settings before it serves.
    void setConnector(TableConnector c);
    // The tables that may have readers (exact names); any other table starts none.
    void setAllowedTables(const QStringList& tables);
    bool isAllowed(const QString& tn) const;
    void setMaxReaders(int n);
    int maxReaders() const;

    // The reader of that table, or nullptr. The reader stays valid for as long as the caller
    // holds it, even when it is replaced meanwhile.
    std::shared_ptr<tTableReader> find(const QString& tn) const;
    // The reader of that table; one is made and started when there is none (a pass every
    // second, every column, table text, change notices to onChanged). nullptr for a table that
    // is not allowed, or when the readers are at their limit. `started` tells whether this call
    // made it.
    std::shared_ptr<tTableReader> findOrStart(const QString& tn, const TNotifyEvent& onChanged,
                                              bool* started = nullptr);
    // Sets the pause (clamped; 0 for a single pass) and the JSON switch of the table's reader
    // and reads every column; with adoKill, or without a reader, a new one is made and started
    // (the old one is stopped and joined first). False for a table that is not allowed or at the
    // limit.
    bool start(const QString& tn, int aWaitMS, bool aDoJson, bool adoKill, const TNotifyEvent& onChanged = {});
    // Stops and joins every reader and forgets them all.
    void stopAll();
    int count() const;

private:
    std::shared_ptr<tTableReader> makeReader(const QString& tn, int waitMS, bool doJson, bool notify,
                                             const TNotifyEvent& onChanged) const;

    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<tTableReader>> m_readers;
    QStringList m_allowed;
    int m_maxReaders = 16;
    TableConnector m_connector;
};

// The process's readers.
tTableReaders& TableReaders();
