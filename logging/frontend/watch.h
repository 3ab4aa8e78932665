#pragma once
// TWatch: the watch thread, which samples the properties marked "TW" for the log viewer's live watches.
// Every few seconds it samples the properties marked "TW" of the objects registered with it and
// keeps their values as text, for the log viewer's live watches.
#include "core/reflection/method.h"
#include "core/reflection/objectgone.h"
#include "core/reflection/typeinfo.h"
#include "core/thread/tthread.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <mutex>

class TMsgWatch;
class TValue;

// One line of allvalues ("<object name>.<property>=<value>") and the object it belongs to.
struct TWatchLine {
    QString line;
    const TObject* object = nullptr;
    bool operator==(const TWatchLine&) const = default;
};

// Created suspended by the log module, which registers its message statistics and never
// switches it on; the thread starts the first time Enabled goes on, and once it has ended
// (Enabled off, or kill) it never runs again.
//
// A pass never reads a watched object on the watch thread: it hands the reading to the UI
// thread, where the program's objects live and change, and waits for it (bounded). Values a
// class changes from other threads sit behind the class's own guard (atomics or a lock in its
// getters), as every watched property in the program does. An object that is destroyed is
// noticed (on the UI thread that destroys it) and dropped after the next pass; objects that
// other threads destroy are to be removed first.
class TWatch : public TThread, public TObjectGoneListener {
    ZR_OBJECT(TWatch, TThread)
public:
    static constexpr int kDefaultInterval = 4000;
    // How long clear waits for a running pass, and a pass for the UI thread to read the
    // objects or to run onUpdate.
    static constexpr int kClearWaitMs = 3000;
    static constexpr int kUiWaitMs = 3000;

    TWatch() : TThread(true) {}
    // Stops the thread and waits for it; also frees msgwatch.
    ~TWatch() override;
    void create() override;

    bool getEnabled() const { return m_enabled.load(); }
    // Logs the value; switching on starts the thread when it has not been started yet.
    void setenabled(bool v);
    int interval() const { return m_interval.load(); }
    void setinverval(int v);
    bool kill() const { return m_kill.load(); }
    void setkill(bool v);
    bool working() const { return m_working.load(); }
    TDateTime LastUpdate() const;
    int nilcount() const { return m_nilcount.load(); }
    QStringList ex() const;
    void setex(const QStringList& v);
    bool EnableTV() const { return m_enableTV.load(); }
    void setEnableTV(bool v) { m_enableTV.store(v); }
    bool CatTV() const { return m_catTV.load(); }
    void setCatTV(bool v) { m_catTV.store(v); }
    TNotifyEvent onUpdate() const;
    void setOnUpdate(const TNotifyEvent& h);
    TMsgWatch* getmsgwatch() const { return msgwatch; }

    // Copies, taken under the watch's lock.
    QList<const TObject*> objectList() const; // in the order they were added
    QStringList objectValues(const TObject* o) const; // its "property=value" lines
    QHash<QString, QStringList> classes() const;
    QStringList allvalues() const;
    QList<TWatchLine> allvalueLines() const;
    QHash<QString, int> counts() const;
    // The same tables as published values (copies): the watched objects by the name their
    // lines carry (the class name before their first pass), each with its "property=value"
    // lines; the watched property names by class; the last pass's count of unnamed objects by
    // lower-case class name.
    QVariant objectsValue() const;
    QVariant classesValue() const;
    QVariant countsValue() const;

    void AddObject(TObject* aobject);
    void AddClass(TObject* aobject);
    bool RemoveObject(const TObject* aobject);
    // Waits (processing UI events, at most kClearWaitMs) while a pass runs; then, when
    // adisable, switches the watch off; then forgets every object and value.
    void clear(bool adisable);
    // The object's name in the watch lines: its "name" property when that holds a text, else
    // its class name, numbered from the second unnamed object of the class in a pass on.
    QString GetObjName(const TObject* aobject);
    static QString Valstr(const TValue& v, const QString& typeName);
    // Writes a property by name through reflection; false (and an error logged) on failure.
    bool SetVal(TObject* aobject, const QString& aprop, const TValue& aval);
    bool ResetVal(TObject* aobject, const QString& aprop);

    void objectGone(const TObject* o) override;

    TMsgWatch* msgwatch = nullptr; // owned; set once by the log module's set-up

protected:
    void Execute() override;

private:
    struct Entry {
        const TObject* object = nullptr;
        QStringList values;
        bool gone = false;
    };
    struct Sample;

    void pass();
    bool stopping() const;
    int indexOf(const TObject* o) const; // under m_lock

    std::atomic<bool> m_enabled {false};
    std::atomic<bool> m_kill {false};
    std::atomic<bool> m_working {false};
    std::atomic<int> m_interval {kDefaultInterval};
    std::atomic<int> m_nilcount {0};
    std::atomic<bool> m_enableTV {false};
    std::atomic<bool> m_catTV {false};

    mutable std::mutex m_lock; // everything below
    QList<Entry> m_objects;
    QHash<QString, QStringList> m_classes;
    QList<TWatchLine> m_allvalues;
    QHash<QString, int> m_counts;
    QStringList m_ex;
    TDateTime m_lastUpdate;
    TNotifyEvent m_onUpdate;
};
