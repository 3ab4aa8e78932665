/*
 * Drives one JSON write or load of an object through the persistence engine. Callers build a path
 * list with ap, apo, apd and ApFrom. checklist turns that list into the final sorted list, adding
 * parent paths in include mode, and the result is copied into Fprops just before each engine call.
 * json writes an object and keeps one tXJItem per object in m_items. LoadFromJson reads text into
 * an object and can reuse a cached Loader across a batch. The file operations hand off to Saver
 * when one is set.
 */
#include "core/persistence/txjops.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/persistence/txjglobalsettings.h"
#include "core/persistence/txjsaver.h"
#include "core/persistence/txstr.h"
#include "core/persistence/xreader.h"
#include "core/json/xjsonscope.h"

#include <QBuffer>

#include <algorithm>

namespace {
// Exposes PropList to reflection as plain path strings, in the list's own order.
QStringList propListPaths(const tXJOps* ops)
{
    QStringList r;
    r.reserve(ops->PropList.size());
    for (const XPropListEntry& e : ops->PropList)
        r << e.path;
    return r;
}

QString normalised(const QString& path)
{
    // The prefix test ignores case: "Root.a" is kept as it is, while "a" becomes "root.a".
    return path.startsWith(QLatin1String("root."), Qt::CaseInsensitive) ? path : QStringLiteral("root.") + path;
}

// What reflection lists of an object: its published and public properties, events left out.
QList<const PropInfo*> listedProperties(const TObject* obj)
{
    QList<const PropInfo*> r;
    const ClassInfo& c = obj->classInfo();
    // Published properties come first, in declaration order, then public ones. Nothing is
    // deduplicated here; ap drops repeats when the names are added.
    for (const PropInfo* p : c.properties(PropOrder::Declaration))
        if (p->kind() != TypeKind::Method)
            r << p;
    for (const PropInfo* p : c.publicProperties())
        if (p->kind() != TypeKind::Method)
            r << p;
    return r;
}

QString componentNameOf(const TObject* obj, QStringView property)
{
    const PropInfo* p = obj->classInfo().property(property, true);
    // Gives an empty name when the property is missing or not of class kind; otherwise it gives
    // the component name of the object the property holds.
    return p && p->kind() == TypeKind::Class ? XPersistence::ComponentName(p->get(obj).toObject()) : QString();
}
} // namespace

ZR_REGISTER(tXJOps, "x.json")
{
    c.prop("KeepList", &tXJOps::KeepList);
    c.prop("PropList", &propListPaths);
    c.prop("UseMeta", &tXJOps::UseMeta);
}

// The engine set up for loading: settings, reader and property selection as one load makes
// them, with the facade's switches read at the same time.
struct tXJOps::Loader {
    XPersistence p;
    XReader reader {QString()};
    tXJSwitches sw;
};

tXJOps::~tXJOps() = default;

tXJOps::Loader& tXJOps::loader()
{
    // Each load takes its own snapshot of the switches, as a load on its own would. The check
    // log begins with the selection's own lines: a batch that logs sets up anew.
    const tXJSwitches sw = xjSwitches();
    // A loader is reused only when one exists, Batch is set, logging is off and all four switches
    // equal the cached snapshot. Any change of a switch builds a new loader.
    if (m_loader && Batch && !sw.log && sw == m_loader->sw)
        return *m_loader;
    m_loader = std::make_shared<Loader>();
    Loader& l = *m_loader;
    if (NoClassType)
        l.p.settings.ClassTypeVariable.clear();
    // Rebuilds m_slpFinal from m_slp, so prepareLoad sees the current path list.
    checklist();
    Fprops = m_slpFinal;
    l.sw = sw;
    l.p.prepareLoad(l.reader, int(mode), Fprops, l.sw.log, l.sw.logOnlyExcluded, l.sw.logEvents, l.sw.exComps);
    return l;
}

void tXJOps::addSorted(QStringList& list, const QString& entry)
{
    auto less = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    // The binary search needs the list sorted in this same case-insensitive order. Every insertion
    // goes through here, which keeps the list sorted. An entry that equals an existing one
    // ignoring case is dropped, so the first spelling stays: "root.Name" after "root.name" changes
    // nothing.
    auto it = std::lower_bound(list.begin(), list.end(), entry, less);
    if (it != list.end() && it->compare(entry, Qt::CaseInsensitive) == 0)
        return;
    list.insert(it, entry);
}

void tXJOps::ap(const QString& path)
{
    addSorted(m_slp, normalised(path));
}

void tXJOps::apo(const QString& path)
{
    // The star goes after normalising: apo("a.b") stores "root.a.b*".
    addSorted(m_slp, normalised(path) + u'*');
}

int tXJOps::apd()
{
    if (!aObject)
        return 0;
    const QList<const PropInfo*> props = listedProperties(aObject);
    for (const PropInfo* p : props)
        ap(p->name);
    // The count covers every listed property, including any that ap dropped as a duplicate.
    return int(props.size());
}

QStringList tXJOps::ApFrom(const QString& path, TObject* obj)
{
    QStringList added;
    if (!obj)
        return added;
    for (const PropInfo* p : listedProperties(obj)) {
        // ap normalises the joined path, but the returned list keeps it as built. For property
        // "Top", ApFrom("x", o) stores "root.x.Top" and returns "x.Top".
        const QString full = path + u'.' + p->name;
        ap(full);
        added << full;
    }
    return added;
}

void tXJOps::checklist()
{
    m_slpFinal.clear();
    for (const QString& s : m_slp)
        addSorted(m_slpFinal, s);
    if (mode == xjInc) {
        // The objects on the way to an included property must be handled too.
        for (const QString& s : txStr::Spider({m_slp, u'.'}).items)
            addSorted(m_slpFinal, s);
    }
    // The bare root path is taken out, whether Spider produced it or it was added directly.
    m_slpFinal.removeIf([](const QString& s) { return s.compare(QLatin1String("root"), Qt::CaseInsensitive) == 0; });
}

void tXJOps::reset()
{
    // m_slpFinal is left as it is here; the next checklist rebuilds it.
    m_items.clear();
    m_slp.clear();
    Fprops.clear();
}

void tXJOps::clear()
{
    m_items.clear();
}

tXJItem* tXJOps::itemOf(const TObject* obj) const
{
    // Matches by pointer identity, and the search is linear; a null obj matches the first item
    // recorded without an object.
    for (const auto& it : m_items)
        if (it->aObject == obj)
            return it.get();
    return nullptr;
}

tXJItem* tXJOps::AddItem(const QString& text, TObject* obj, const QString& name)
{
    // Each object has one item, so writing or loading the same object again overwrites its record
    // instead of adding a new one.
    tXJItem* item = itemOf(obj);
    if (!item) {
        m_items.push_back(std::make_unique<tXJItem>());
        item = m_items.back().get();
    }
    item->json = text;
    // An empty name keeps whatever name the item already has.
    if (!name.isEmpty())
        item->name = name;
    item->aObject = obj;
    item->XJO = this;
    item->IsComp = obj && XPersistence::IsControl(&obj->classInfo());
    item->classname = obj ? obj->ClassName() : QString();
    // For controls only: the engine's component name is used when no name is set, along with the
    // component names held in Parent and Owner.
    if (item->IsComp) {
        if (item->name.isEmpty())
            item->name = XPersistence::ComponentName(obj);
        item->ParentName = componentNameOf(obj, u"Parent");
        item->ownerName = componentNameOf(obj, u"Owner");
    }
    // AfterAdd is the virtual hook, called once the item is filled.
    AfterAdd(item);
    return item;
}

tXJItem* tXJOps::json(TObject* obj, const QString& name)
{
    if (!obj)
        obj = aObject;
    if (!obj)
        return nullptr;

    XPersistence p;
    if (NoClassType)
        p.settings.ClassTypeVariable.clear();
    p.settings.RedactSecrets = ForLog;
    checklist();
    Fprops = m_slpFinal;

    LogBefore(QStringLiteral("json"));
    const tXJSwitches sw = xjSwitches();
    // ForLog also turns check logging off, whatever the log switch says.
    const bool doLog = sw.log && !ForLog;
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    const QStringList checkLog =
        p.ZQSaveSettingsToStream(obj, int(mode), Fprops, doLog, sw.logOnlyExcluded, sw.logEvents, sw.exComps, buf);
    if (doLog)
        vyrn().Send(QStringLiteral("XJWRITERlog"), checkLog);

    PropList = p.proplist;
    fJson = QString::fromUtf8(data); // the engine writes ASCII only
    // Without a name, the item count before the add becomes the name, so the first unnamed write
    // is called "0". Writing the same object again renames its item to the current count.
    tXJItem* item = AddItem(fJson, obj, name.isEmpty() ? QString::number(m_items.size()) : name);
    item->proplist = PropList;
    item->ParseLog = checkLog;
    LogAfter(QStringLiteral("json"));
    return item;
}

QString tXJOps::LoadFromJson(TObject* obj, const QString& text)
{
    LastError.clear();
    // Empty text fails before anything else runs: LastError is "no json" and the result is empty.
    if (text.isEmpty()) {
        LastError = QStringLiteral("no json");
        vyrn().error(QStringLiteral(" tXJOps.LoadObject - no json"));
        return QString();
    }
    try {
        if (!obj)
            throw EXJSONError("No object to load the JSON into");
        // In a batch no item is recorded for each object.
        if (!Batch)
            AddItem(text, obj, QString());
        Loader& l = loader();
        LogBefore(QStringLiteral("LoadFromJson"));
        // The object loaded is the root for the duration of this load only.
        l.p.settings.FRootObject = obj;
        l.p.settings.FIOReference = obj;
        // Inside the program text is Unicode: the engine reads it as UTF-8, so no character is
        // lost on the way (the original went through an 8-bit code page). The text is read as
        // it is wherever that round trip would give it back unchanged: no leading byte-order
        // mark (UTF-8 reading drops one) and no surrogate (an unpaired one would not survive).
        const bool asIs = !text.startsWith(QChar(0xFEFF)) &&
            std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
        if (asIs) {
            l.reader.restart(text);
        } else {
            QByteArray data = text.toUtf8();
            QBuffer buf(&data);
            buf.open(QIODevice::ReadOnly);
            l.reader.restart(&buf);
        }
        // A success returns the input text, which is never empty here; xjtoObject takes a
        // non-empty result as success.
        const QStringList checkLog = l.p.loadPrepared(l.reader, obj);
        if (l.sw.log)
            vyrn().Send(QStringLiteral("xjREADERlog"), checkLog);
        LogAfter(QStringLiteral("LoadFromJson"));
        return text;
    } catch (...) {
        // Catches any exception, including the missing-object error. LastError keeps its text, and
        // the empty result marks the failure.
        LastError = currentExceptionText();
        vyrn().error(QStringLiteral(" tXJOps.LoadObject"), LastError);
        return QString();
    }
}

void tXJOps::SaveObject(TObject* obj, const QString& fileName, const QString& name)
{
    // json may throw, and nothing here catches it; without an object no file is written.
    tXJItem* item = json(obj, name);
    if (Saver && item)
        Saver->SaveItemToFile(item, fileName, name);
}

QString tXJOps::LoadObject(TObject* obj, const QString& fileName, const QString& name)
{
    try {
        if (!Saver)
            throw EXJSONError("No saver to load the object from");
        const QString text = Saver->LoadItemFromFile(fileName, name);
        // An empty text from the saver is logged and returns empty, before any item is recorded.
        if (text.isEmpty()) {
            vyrn().error(QStringLiteral(" tXJOps.LoadObject - no json"));
            return QString();
        }
        AddItem(text, obj, name);
        XPersistence p;
        if (NoClassType)
            p.settings.ClassTypeVariable.clear();
        QByteArray data = text.toUtf8();
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        // Mode 0 is xjDef, with no paths and every flag off. Unlike LoadFromJson, this load
        // ignores the global switches and leaves LastError untouched.
        p.ZQLoadSettingsFromStream(obj, 0, {}, false, false, false, false, buf);
        return text;
    } catch (...) {
        vyrn().error(QStringLiteral(" tXJOps.LoadObject"), currentExceptionText());
        return QString();
    }
}

void tXJOps::SaveAll(const QString& fileName)
{
    // The count is taken once before the loop. Each item's object is written again and its record
    // updated in place; an item without an object falls back to the operation's object.
    const int n = itemCount();
    for (int i = 0; i < n; ++i) {
        tXJItem* it = item(i);
        json(it->aObject, it->name);
    }
    if (!Saver)
        return;
    if (fileName.isEmpty())
        Saver->SaveAllToFiles();
    else
        Saver->SaveAllToSingleFile(fileName);
}

int tXJOps::LoadMeta(const QString& fileName)
{
    return Saver ? Saver->LoadMeta(fileName) : 0;
}

void tXJOps::LogBefore(const QString& info)
{
    if (ForLog)
        return;
    TLogger& l = vyrn();
    if (!l.getenabled())
        return; // the lines are not made for nothing: this runs once per object loaded
    l.Send(QVariant(QStringLiteral("START OPERATION ") + info));
    // The mode is logged by its enum name.
    l.Send(QStringLiteral("mode"), QVariant(zrEnumInfo(static_cast<tXJMode*>(nullptr)).nameOf(mode)));
    l.Send(QStringLiteral("Props"), QVariant(Fprops));
}

void tXJOps::LogAfter(const QString& info)
{
    if (ForLog)
        return;
    TLogger& l = vyrn();
    if (l.getenabled())
        l.Send(QVariant(QStringLiteral("END OPERATION ") + info));
}
