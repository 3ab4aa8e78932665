#pragma once
// txListBase: what every txList<T> shares, synchronisation from a JSON array by AOG among it.
// Synchronisation from a JSON array by AOG (FromJ) with its veto and notification events, the
// list's file, and its log. Elements are held by shared ownership: an element the synchronisation
// removes is released by the list, and whoever else still holds it (the signed-in user, this
// device) keeps a valid object.
#include "core/reflection/objectlist.h"
#include "core/objects/tao.h"

#include <memory>
#include <vector>

enum txListMode { xlUpdate = 0, xlIgnore = 1, xlOverwrite = 2, xlDefault = 3 };
ZR_ENUM(txListMode, xlUpdate, xlIgnore, xlOverwrite, xlDefault)

// Veto: the handler may clear canDo. The element is nullptr before an add.
using txlistBeforeEvent = TEvent<TAO*, bool&>;
using txlistAfterEvent = TEvent<TAO*>;

class txListBase : public TObject, public IObjectContainer {
public:
    ~txListBase() override;

    // Sets the defaults (the constructor already holds them).
    void create() override;

    txListMode getmode() const { return m_mode; }
    // xlDefault is refused and logged ("Mode cannot be default here").
    void setmode(txListMode m);
    bool SetAOG = true; // a new element takes the AOG of its JSON element
    bool FreeOnRemove = true; // off: removed elements are kept alive in removedItems()
    bool EnableRemove = true; // synchronisation removes elements the array no longer names
    // The logging switch of the list's class.
    bool getEnableLog() const;
    void setEnableLog(bool v);

    txlistBeforeEvent onBeforeAdd, onBeforeUpdate, onBeforeRemove;
    txlistAfterEvent onAfterAdd, onAfterUpdate, onAfterRemove;

    QString fn;
    QString AOName;
    // The last array text FromJ applied in full.
    const QString& lastJson() const { return m_lastJson; }

    // Synchronises the list with the JSON array `s` element by element, by AOG. 0: every
    // element handled; -1: at least one element failed (no usable "AOG", or its handling
    // raised), the others were applied and the removal ran; -2: the call failed as a whole (not
    // a JSON array, or the removal raised), the list unchanged up to the failure; -3: an element
    // with an empty "AOG" stopped the call there, nothing removed. Never raises. Costs O(n).
    // An element added by this call is never removed by it, also when it keeps its own
    // identity (SetAOG off): the next call with the same array replaces it.
    int FromJ(const QString& s, txListMode amode = xlDefault);

    // The first element from the front whose AOG is aG (case-sensitive), or nullptr.
    std::shared_ptr<TAO> ItemAO(const QString& aG) const;

    QString ToJ();
    QString getfn() const;
    bool Save();
    bool Load(); // a missing file gives false without a log line
    void LogList();

    // Elements.
    int Count() const override { return int(m_items.size()); }
    TObject* ObjectAt(int i) const override { return m_items[size_t(i)].get(); }
    TAO* AOAt(int i) const { return m_items[size_t(i)].get(); }
    std::shared_ptr<TAO> sharedAt(int i) const { return m_items[size_t(i)]; }
    // Drops the list's references; elements held elsewhere live on.
    void Clear() override;
    // Takes the object over (shared from now on); false when it is not of the element class.
    bool AddObject(TObject* o, const QString& key = QString()) override;
    bool AddShared(std::shared_ptr<TAO> o);
    // Takes the element out (kept in removedItems() when FreeOnRemove is off); its former
    // position, or -1 when it is not in the list.
    int RemoveObject(TObject* o) override;
    const std::vector<std::shared_ptr<TAO>>& removedItems() const { return m_removed; }

protected:
    txListBase() = default;
    // A new element, both construction phases run.
    virtual std::shared_ptr<TAO> NewItem() const = 0;
    virtual bool accepts(const TObject* o) const = 0;

private:
    class Index;
    class Seen;
    int applyElements(const QString& s, txListMode amode);
    void removeUnseen(Seen& seen);

    std::vector<std::shared_ptr<TAO>> m_items;
    std::vector<std::shared_ptr<TAO>> m_removed;
    txListMode m_mode = xlUpdate;
    QString m_lastJson;
    quint64 m_takenOut = 0; // counts the calls that took elements out, for the index
};
