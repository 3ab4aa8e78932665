#pragma once
// TAO: the base of every persistent object, with its identity (AOG), its file, Load and Save.
// An identity made at construction (AOG), the file the object lives in (CFG below the base folder,
// "(ClassName).json" by default), and Load/Save of its published properties through the JSON
// facade.
#include "core/reflection/strings.h"

#include <QString>

#include <atomic>
#include <list>

class TLogger;

class TAO : public TPersistent {
    ZR_OBJECT(TAO, TPersistent)
public:
    TAO() = default;
    ~TAO() override;

    // The identity: decimal text of 32 bits, never handed out twice in one process.
    QString getAOG() const { return m_AOG; }
    // The same identity, writable (a record read from a table keeps its own). An identity set
    // here is never handed out to a new object afterwards.
    QString getAOGS() const { return m_AOG; }
    void setAOGS(const QString& v);

    // Reading an empty name gives "(" + class name + ")".
    QString getAOName() const { return GetAOName(); }
    void setAOName(const QString& v) { m_AOName = v; }
    QString getAOIcon() const { return m_AOIcon; }
    void setAOIcon(const QString& v) { m_AOIcon = v; }
    // Reading an empty description gives "()".
    QString getinfo() const { return GetInfo(); }
    void setinfo(const QString& v) { m_info = v; }
    // The file: fn when set, else CFG below the base folder (made when missing) joined with
    // GetAOName() + ".json".
    QString getfn() const;
    void setfn(const QString& v) { m_fn = v; }

    virtual QString GetInfo() const;
    virtual QString GetAOName() const;
    // Called last in construction; empty here.
    virtual void AfterCreate() {}

    // Identity, the process-wide list, class registration, AfterCreate. Runs once.
    void AfterConstruction() override;

    // True when the file existed and its text was applied. A missing file logs
    // "AO.Load - file does not exist" with the path; other failures log their message.
    bool Load();
    // Writes the published properties as compact JSON (UTF-8, no byte-order mark), replacing
    // the file in one step. True only when the file was written; a failure is logged, leaves
    // the old file as it was, and its reason (with the system's, "No space left on device")
    // goes to `error`.
    bool Save(QString* error = nullptr);

private:
    QString m_AOG;
    QString m_AOName;
    QString m_AOIcon;
    QString m_info;
    QString m_fn;
    bool m_constructed = false;
    bool m_listed = false;
    std::list<TAO*>::iterator m_aoEntry;
};

// The process-wide list of live TAO objects in construction order (an object leaves it when it
// is destroyed, so it never holds a dangling pointer). Guarded: objects may be made on any thread.
int aoCount();
// When on, new objects do not join the list / their class is not registered. Off at start.
extern std::atomic<bool> DisableList;
extern std::atomic<bool> AODisableAUtoREg;

// Identities. take() turns a counter reading into an identity no object of this process has
// had: taken already, it steps on by one (wrapping at 2^32). reserve() marks an identity that
// came from outside as taken.
namespace aoIdentity {
quint32 counter(); // the low 32 bits of the time-stamp counter (a monotonic clock elsewhere)
quint32 take(quint32 reading);
void reserve(quint32 id);
} // namespace aoIdentity

// Load and Save of any object as one JSON file, as TAO and txList do them. `logMissing`: a
// missing file is logged (TAO) or silently false (lists).
bool aoLoadFile(TObject& obj, const QString& path, bool logMissing);
bool aoSaveFile(TObject& obj, const QString& path, QString* error = nullptr);
// Whether start-up should load `path`: something is there, a link to nothing included (loading
// it then says why it is not used, instead of the built-in values holding without a word).
bool aoHasFile(const QString& path);
// The default file of a persistent object or list: CFG below the base folder, made when
// missing, joined with name + ".json".
QString aoDefaultFile(const QString& name);
