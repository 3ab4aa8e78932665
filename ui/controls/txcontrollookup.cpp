/*
 * Keeps owned txControlID entries in a string-keyed map. Each control's number entry is keyed by
 * the decimal form of a nonzero Guid, and each named child is keyed by "<parent number>_<name>" in
 * lower case. Setname and Find both reach the parent's number through numberOf, which makes a
 * number entry on first use, so both build the same keys. Entries hold QPointer, so a freed
 * control leaves an entry with an empty pointer, which DeadCount counts. Lookups by control scan
 * the whole map.
 */
#include "ui/controls/txcontrollookup.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

ZR_REGISTER(txControlID, "ui")
{
    c.prop("Guid", &txControlID::Guid).isPublic();
    c.prop("xName", &txControlID::xName).isPublic();
}

ZR_REGISTER(txControlLookup, "ui")
{
    c.prop("count", &txControlLookup::count);
    c.prop("DeadCount", &txControlLookup::DeadCount);
}

quint32 txControlLookup::GetGuid()
{
#if defined(__x86_64__) || defined(__i386__)
    // The counter is truncated to its low 32 bits; other platforms truncate steady-clock ticks the
    // same way.
    return quint32(__rdtsc());
#else
    return quint32(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

txControlID* txControlLookup::GetID(QWidget* ac, bool doCreate)
{
    // The scan runs in key order, so the first match may be a named entry with Guid 0.
    for (auto& [key, id] : IDs)
        if (id->Control == ac)
            return id.get();
    if (!doCreate) {
        vyrn().Send(QVariant(QStringLiteral("Not found")), xNormal);
        return nullptr;
    }
    return newID(ac);
}

txControlID* txControlLookup::newID(QWidget* ac)
{
    auto id = std::unique_ptr<txControlID>(newObject<txControlID>());
    id->Guid = GetGuid();
    // Two readings of the counter can meet (and 0 marks a named entry); a taken number would
    // hand one entry to two controls.
    while (id->Guid == 0 || IDs.count(id->GuidS()))
        ++id->Guid;
    id->Control = ac;
    txControlID* r = id.get();
    IDs[id->GuidS()] = std::move(id);
    return r;
}

void txControlLookup::Setname(QWidget* ac, const QString& aname)
{
    QWidget* parent = ac ? ac->parentWidget() : nullptr;
    if (!parent) {
        vyrn().error(QVariant(QStringLiteral("parent not assigned")), xError);
        return;
    }
    // A parent numbered 5812 and the name "OK" give the key "5812_ok". Find builds the same key,
    // so the name is matched without regard to case.
    const QString key = (numberOf(parent) + u'_' + aname).toLower();
    // Naming again under the same parent reuses the entry and rebinds it to the new control. A
    // named entry keeps Guid 0.
    auto& entry = IDs[key];
    if (!entry)
        entry.reset(newObject<txControlID>());
    entry->Control = ac;
    entry->xName = aname.toLower();
}

QString txControlLookup::Getname(QWidget* ac)
{
    for (auto& [key, id] : IDs)
        if (id->Control == ac && !id->xName.isEmpty())
            return id->xName;
    // A control without a name falls back to its number entry, which is made if needed. That
    // entry's xName is empty, so the answer is an empty string.
    return GetID(ac, true)->xName;
}

QString txControlLookup::numberOf(QWidget* ac)
{
    // Only an entry of the control's own number will do: a named entry has number 0, and keys
    // built on it would mix the children of every named parent.
    for (auto& [key, id] : IDs)
        if (id->Control == ac && id->Guid != 0 && key == id->GuidS())
            return key;
    return newID(ac)->GuidS();
}

QWidget* txControlLookup::Find(const QString& aname, QWidget* ap)
{
    if (!ap) {
        vyrn().error(QVariant(QStringLiteral("parent not assigned")), xError);
        return nullptr;
    }
    const QString key = (numberOf(ap) + u'_' + aname).toLower();
    auto it = IDs.find(key);
    // data() is null when the named control has been freed.
    return it == IDs.end() ? nullptr : it->second->Control.data();
}

int txControlLookup::DeadCount() const
{
    int n = 0;
    for (const auto& [key, id] : IDs)
        if (!id->Control)
            ++n;
    return n;
}

txControlLookup& xLookup()
{
    // Allocated once and never deleted, so it lives until the process ends.
    static txControlLookup* lookup = newObject<txControlLookup>();
    return *lookup;
}
