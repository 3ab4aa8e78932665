#pragma once
// tXJOps: one JSON operation, its mode, path list, records of the objects it met and its log.
// The mode and property-path list handed to the persistence engine, the record of every object
// written or loaded (tXJItem), and the operation log. The facade (xj, xjtoObject) makes one per
// call and drops it afterwards, so nothing is kept per object.
#include "core/reflection/reflect.h"
#include "core/persistence/txjitem.h"

#include <QStringList>

#include <memory>
#include <vector>

class txjSaver;

enum tXJMode { xjDef = 0, xjEx = 1, xjInc = 2 };
ZR_ENUM(tXJMode, xjDef, xjEx, xjInc)

class tXJOps : public TObject {
    ZR_OBJECT(tXJOps, TObject)
public:
    tXJOps() = default;
    explicit tXJOps(TObject* obj) : aObject(obj) {}
    explicit tXJOps(const ClassInfo* cls) : aClass(cls) {}
    ~tXJOps() override;

    tXJMode mode = xjEx;
    QStringList Fprops; // the paths handed to the engine, rebuilt before each call
    TObject* aObject = nullptr;
    txjSaver* Saver = nullptr; // nothing sets one
    QStringList Flog;
    bool KeepList = true;
    bool UseMeta = true;
    const ClassInfo* aClass = nullptr;
    QString UIName;
    XPropList PropList; // the paths handled by the last write
    bool NoClassType = false; // leave out the class-type member
    QString fJson; // the text of the last write
    QString LastError; // why the last load failed
    // Output meant for a log: secret properties as the engine's redacted text, and the
    // operation itself logs nothing (it may run inside the logger).
    bool ForLog = false;

    // Path lists. Paths are made to start with "root." and are kept sorted, each once, compared
    // without regard to case.
    void ap(const QString& path);
    void apo(const QString& path); // the object and everything below it
    int apd(); // every public and published property of the object
    QStringList ApFrom(const QString& path, TObject* obj);
    void checklist();
    void reset();
    void clear();
    const QStringList& slp() const { return m_slp; }
    const QStringList& slpFinal() const { return m_slpFinal; }

    // Writes obj (none: the operation's object) and returns its item; nullptr without an object.
    // Raises what the engine raises.
    tXJItem* json(TObject* obj, const QString& name);
    // Fills obj from text; returns the text, or an empty text after a failure (logged).
    QString LoadFromJson(TObject* obj, const QString& text);
    // Many objects loaded one after the other, each from its own text (a list filled element
    // by element): LoadFromJson keeps the engine's reader and property selection from one
    // object to the next instead of setting them up for each, and records no item per object.
    // What is read and logged stays as it is without. The mode, the path list and NoClassType
    // are taken when the first object is loaded.
    bool Batch = false;

    // File operations go through the saver; without one they do nothing.
    void SaveObject(TObject* obj, const QString& fileName, const QString& name);
    QString LoadObject(TObject* obj, const QString& fileName, const QString& name);
    void SaveAll(const QString& fileName);
    int LoadMeta(const QString& fileName);

    void LogBefore(const QString& info);
    void LogAfter(const QString& info);
    virtual void AfterAdd(tXJItem*) {}
    QString modeS() const { return QString(); }

    int itemCount() const { return int(m_items.size()); }
    tXJItem* item(int i) const { return m_items[size_t(i)].get(); }
    // The item of an object, found by identity; nullptr when there is none.
    tXJItem* itemOf(const TObject* obj) const;

private:
    tXJItem* AddItem(const QString& text, TObject* obj, const QString& name);
    static void addSorted(QStringList& list, const QString& entry);

    struct Loader;
    Loader& loader();

    QStringList m_slp, m_slpFinal;
    std::shared_ptr<Loader> m_loader; // kept between loads of a batch only
    std::vector<std::unique_ptr<tXJItem>> m_items; // owned: they go with the operation
};
