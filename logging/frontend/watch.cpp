/*
 * Runs a background thread that repeatedly reads the properties marked with the TW attribute from
 * a list of watched objects and keeps their text. AddObject files an object, and AddClass caches
 * its class's property names once. Each pass snapshots the list, reads the objects on the UI
 * thread through TThread::SynchronizeWithin, then writes the results under m_lock into per-object
 * "prop=value" lines, shared "name.prop=value" lines and per-class name counts. Objects whose
 * reading fails, gone ones among them, are removed after the pass. The atomics for enabled, kill
 * and interval feed stopping(), and clear() waits on m_working.
 */
#include "logging/frontend/watch.h"
#include "core/exceptiontext.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/tdatetime.h"
#include "core/thread/unsharedcopy.h"
#include "logging/frontend/msgwatch.h"
#include "logging/frontend/varianttostr.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cmath>
#include <stdexcept>

// Publishes the watch's settings and results to the reflection registry. Entries with a nullptr
// setter are read-only, and only kill is marked public.
ZR_REGISTER(TWatch, "vyrn.watch")
{
    c.prop("Enabled", &TWatch::getEnabled, &TWatch::setenabled);
    c.prop("interval", &TWatch::interval, &TWatch::setinverval);
    c.prop("allvalues", &TWatch::allvalues, nullptr);
    c.prop("LastUpdate", &TWatch::LastUpdate, nullptr);
    c.prop("nilcount", &TWatch::nilcount, nullptr);
    c.prop("ex", &TWatch::ex, &TWatch::setex);
    c.prop("working", &TWatch::working, nullptr);
    c.prop("EnableTV", &TWatch::EnableTV, &TWatch::setEnableTV);
    c.prop("CatTV", &TWatch::CatTV, &TWatch::setCatTV);
    c.prop("onUpdate", &TWatch::onUpdate, &TWatch::setOnUpdate);
    c.prop("msgwatch", &TWatch::getmsgwatch, nullptr);
    c.prop("objects", &TWatch::objectsValue, nullptr);
    c.prop("classes", &TWatch::classesValue, nullptr);
    c.prop("counts", &TWatch::countsValue, nullptr);
    c.prop("kill", &TWatch::kill, &TWatch::setkill).isPublic();
}

namespace {
// The name part of a "name=value" line.
QStringView lineName(QStringView line)
{
    // A line with no '=' is all name.
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? line : line.first(eq);
}

// Sets the line name=value: replaces the line of that name (compared without regard to case),
// or appends one. Returns its index.
qsizetype setLine(QStringList& lines, const QString& name, const QString& value)
{
    const QString line = name + u'=' + value;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // With ["Top=5"], setting "top" to 7 replaces index 0 with "top=7", taking the new
        // spelling of the name.
        if (lineName(lines[i]).compare(name, Qt::CaseInsensitive) == 0) {
            lines[i] = line;
            return i;
        }
    }
    lines.append(line);
    return lines.size() - 1;
}

void setWatchLine(QList<TWatchLine>& lines, const QString& name, const QString& value, const TObject* o)
{
    const QString line = name + u'=' + value;
    for (TWatchLine& l : lines) {
        if (lineName(l.line).compare(name, Qt::CaseInsensitive) == 0) {
            // The line is bound again to the object given, so a name now used by another object
            // moves to that object.
            l.line = line;
            l.object = o;
            return;
        }
    }
    lines.append(TWatchLine {line, o});
}

bool isTextKind(TypeKind k)
{
    switch (k) {
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::WString:
    case TypeKind::UString:
        return true;
    default:
        return false;
    }
}

// The lower-case qualified name of a property's type; class types carry their unit.
QString watchTypeName(const PropInfo& p)
{
    // Class types give their qualified name, which Valstr then searches for "tdatetime".
    if (const ClassInfo* c = p.propertyClass())
        return c->qualifiedName().toLower();
    return p.typeName().toLower();
}

// The time of day of a day count (the fraction), to the second.
QString timeOfDay(double days)
{
    const double frac = std::fabs(days - std::trunc(days));
    // The fraction is taken as positive, so -1.25 and 1.25 both give 6:00:00 AM, and the modulo
    // turns a fraction that rounds up to a whole day into midnight. 45000.75 gives 64,800,000 ms,
    // which is "6:00:00 PM".
    const int ms = int(std::llround(frac * 86400000.0)) % 86400000;
    return logTimeText(QTime::fromMSecsSinceStartOfDay(ms));
}
} // namespace

// One object's reading is made on the UI thread and applied afterwards under m_lock. A non-empty
// failure drops the object.
struct TWatch::Sample {
    const TObject* object = nullptr;
    QString name;
    QList<QPair<QString, QString>> values;
    QString failure;
};

TWatch::~TWatch()
{
    // The thread is told to stop, woken and waited for before the followed objects are released
    // and msgwatch is deleted.
    m_kill.store(true);
    wake();
    if (Started()) {
        Terminate();
        WaitFor();
    }
    unfollowAll(this);
    delete msgwatch;
}

void TWatch::create()
{
    inherited::create();
    {
        std::lock_guard lock(m_lock);
        // AddObject never adds objects of the classes in this list, and by default it holds this
        // one class.
        m_ex = QStringList {QStringLiteral("tIPCHecker")};
    }
    vyrn().Send(QStringLiteral("Watches created"));
}

// ---- Properties -----------------------------------------------------------------------------

void TWatch::setenabled(bool v)
{
    // The request is logged even when it changes nothing.
    vyrn().Send(QStringLiteral("Watches"), v);
    if (m_enabled.exchange(v) == v)
        return;
    // Enabling starts the thread only if it has not started and kill is not set. Disabling makes
    // stopping() true, which ends the loop.
    if (v && !Started() && !m_kill.load())
        Start();
    wake();
}

void TWatch::setinverval(int v)
{
    m_interval.store(v);
    wake();
}

void TWatch::setkill(bool v)
{
    m_kill.store(v);
    wake();
}

TDateTime TWatch::LastUpdate() const
{
    std::lock_guard lock(m_lock);
    return m_lastUpdate;
}

QStringList TWatch::ex() const
{
    std::lock_guard lock(m_lock);
    return m_ex;
}

void TWatch::setex(const QStringList& v)
{
    std::lock_guard lock(m_lock);
    m_ex = v;
}

TNotifyEvent TWatch::onUpdate() const
{
    std::lock_guard lock(m_lock);
    return m_onUpdate;
}

void TWatch::setOnUpdate(const TNotifyEvent& h)
{
    std::lock_guard lock(m_lock);
    m_onUpdate = h;
}

QList<const TObject*> TWatch::objectList() const
{
    std::lock_guard lock(m_lock);
    QList<const TObject*> r;
    for (const Entry& e : m_objects)
        r << e.object;
    return r;
}

QStringList TWatch::objectValues(const TObject* o) const
{
    std::lock_guard lock(m_lock);
    const int i = indexOf(o);
    // An object that is not on the list gives an empty list.
    return i < 0 ? QStringList() : unsharedCopy(m_objects[i].values);
}

QHash<QString, QStringList> TWatch::classes() const
{
    std::lock_guard lock(m_lock);
    return unsharedCopy(m_classes);
}

QStringList TWatch::allvalues() const
{
    std::lock_guard lock(m_lock);
    QStringList r;
    for (const TWatchLine& l : m_allvalues)
        r << l.line;
    return r;
}

QList<TWatchLine> TWatch::allvalueLines() const
{
    std::lock_guard lock(m_lock);
    return unsharedCopy(m_allvalues);
}

QHash<QString, int> TWatch::counts() const
{
    std::lock_guard lock(m_lock);
    return unsharedCopy(m_counts);
}

QVariant TWatch::objectsValue() const
{
    std::lock_guard lock(m_lock);
    QVariantMap objects;
    for (const Entry& e : m_objects) {
        // The name the last pass gave the object, read back from its first line in allvalues.
        QString name = e.object ? e.object->ClassName() : QString();
        if (!e.values.isEmpty()) {
            // If the first value is "Top=5" and a line of the same object reads "Button2.Top=5",
            // the name is "Button2". With no match the class name stays, and objects sharing a
            // name overwrite one another in the map.
            const QString tail = u'.' + e.values.first();
            for (const TWatchLine& l : m_allvalues)
                if (l.object == e.object && l.line.endsWith(tail)) {
                    name = l.line.left(l.line.size() - tail.size());
                    break;
                }
        }
        objects.insert(name, unsharedCopy(e.values));
    }
    return objects;
}

QVariant TWatch::classesValue() const
{
    std::lock_guard lock(m_lock);
    QVariantMap classes;
    for (auto i = m_classes.cbegin(); i != m_classes.cend(); ++i)
        classes.insert(i.key(), i.value());
    return classes;
}

QVariant TWatch::countsValue() const
{
    std::lock_guard lock(m_lock);
    QVariantMap counts;
    for (auto i = m_counts.cbegin(); i != m_counts.cend(); ++i)
        counts.insert(i.key(), i.value());
    return counts;
}

int TWatch::indexOf(const TObject* o) const
{
    // This is a linear search, and every caller holds m_lock. It returns -1 when the object is not
    // listed.
    for (int i = 0; i < m_objects.size(); ++i)
        if (m_objects[i].object == o)
            return i;
    return -1;
}

// ---- The watch list -------------------------------------------------------------------------

void TWatch::AddObject(TObject* aobject)
{
    try {
        // Every error, a null object among them, is logged here and not passed on.
        if (!aobject)
            throw std::invalid_argument("no object");
        const QString cls = aobject->ClassName();
        // Excluded classes are skipped before their property names are cached.
        if (ex().contains(cls))
            return;
        AddClass(aobject);
        {
            std::lock_guard lock(m_lock);
            const int i = indexOf(aobject);
            // An object that is listed and not gone is a duplicate and changes nothing.
            if (i >= 0 && !m_objects[i].gone)
                return;
            // A new object at the address of one that is gone takes its place afresh.
            if (i >= 0)
                m_objects[i] = Entry {aobject, {}, false};
            else
                m_objects.append(Entry {aobject, {}, false});
        }
        // The object is followed only after the lock is released.
        followObject(aobject, this);
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("twatch.addobject exception"), currentExceptionText());
    }
}

void TWatch::AddClass(TObject* aobject)
{
    const QString cls = aobject->ClassName();
    {
        std::lock_guard lock(m_lock);
        if (m_classes.contains(cls))
            return;
    }
    // The class's own properties first, then its ancestors', as the platform lists them.
    const ClassInfo& ci = aobject->classInfo();
    QStringList names;
    // Only properties that carry the TW attribute are watched, and public ones already named are
    // skipped without regard to case. The list is fixed per class name from the first object seen.
    for (const PropInfo* p : ci.properties(PropOrder::OwnFirst))
        if (p->hasAttribute(u"TW"))
            names << p->name;
    for (const PropInfo* p : ci.publicProperties())
        if (p->hasAttribute(u"TW") && !names.contains(p->name, Qt::CaseInsensitive))
            names << p->name;
    // The check is repeated because another thread may have filed the class while the names were
    // gathered without the lock; the first list stays.
    std::lock_guard lock(m_lock);
    if (!m_classes.contains(cls))
        m_classes.insert(cls, names);
}

bool TWatch::RemoveObject(const TObject* aobject)
{
    {
        std::lock_guard lock(m_lock);
        const int i = indexOf(aobject);
        // Returns false when the object is not watched.
        if (i < 0)
            return false;
        m_objects.removeAt(i);
        // Its lines go too: they would show a gone object's last values as live ones.
        m_allvalues.removeIf([aobject](const TWatchLine& l) { return l.object == aobject; });
    }
    unfollowObject(aobject, this);
    return true;
}

void TWatch::clear(bool adisable)
{
    // A running pass is waited for up to kClearWaitMs, and not once the application is closing
    // down. After the deadline an error is logged and the list is cleared anyway.
    if (m_working.load()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClearWaitMs);
        const bool onUi = TThread::isMainThread();
        while (m_working.load()) {
            if (std::chrono::steady_clock::now() >= deadline || QCoreApplication::closingDown()) {
                vyrn().error(QStringLiteral("twatch.clear had to stop waiting"));
                break;
            }
            if (onUi) {
                // The pass may be waiting for this thread to read the objects.
                TThread::CheckSynchronize(10);
                QCoreApplication::processEvents();
            } else {
                // Off the UI thread there is nothing to serve, so it only sleeps.
                QThread::msleep(10);
            }
        }
    }
    if (adisable)
        setenabled(false);
    // Class property lists and name counts are kept; only the objects and their lines go, and they
    // are unfollowed outside the lock.
    QList<const TObject*> dropped;
    {
        std::lock_guard lock(m_lock);
        for (const Entry& e : std::as_const(m_objects))
            dropped << e.object;
        m_objects.clear();
        m_allvalues.clear();
    }
    for (const TObject* o : dropped)
        unfollowObject(o, this);
}

void TWatch::objectGone(const TObject* o)
{
    std::lock_guard lock(m_lock);
    const int i = indexOf(o);
    // The entry stays but is marked gone. The next pass fails it and then removes it.
    if (i >= 0)
        m_objects[i].gone = true;
}

// ---- Names and values -----------------------------------------------------------------------

QString TWatch::GetObjName(const TObject* aobject)
{
    if (!aobject)
        return QString();
    const ClassInfo& ci = aobject->classInfo();
    // A non-empty text "name" property is used as it is.
    if (const PropInfo* p = ci.property(u"name", true); p && p->hasGetter() && isTextKind(p->kind())) {
        try {
            const QString name = p->get(aobject).toString();
            if (!name.isEmpty())
                return name;
        } catch (const std::exception&) {
            vyrn().error(QStringLiteral("Watches get name"), currentExceptionText());
        }
    }
    const QString cls = aobject->ClassName();
    int n = 0;
    {
        std::lock_guard lock(m_lock);
        // Counts are kept per lower-cased class and reset at each pass: the first unnamed TButton
        // is "TButton", the second "TButton1" and the third "TButton2".
        n = ++m_counts[cls.toLower()];
    }
    return n == 1 ? cls : cls + QString::number(n - 1);
}

QString TWatch::Valstr(const TValue& v, const QString& typeName)
{
    QString s;
    // An empty value gives an empty string here.
    if (v.isEmpty()) {
        // nothing
    } else if (const TypeInfo* t = v.type(); t && isTextKind(t->kind)) {
        s = v.toString();
    } else if (t && (t->kind == TypeKind::Char || t->kind == TypeKind::WChar)) {
        s = QString(QChar(char16_t(v.toInt64())));
    } else if (t && t->kind == TypeKind::DynArray && t->element && isTextKind(t->element->kind)) {
        // Each string of a string array ends with CR LF.
        for (const QString& line : v.to<QStringList>())
            s += line + QStringLiteral("\r\n");
    } else if (t && t->kind == TypeKind::Class) {
        if (const TObject* o = v.toObject()) {
            // A string list shows its text, any other object shows its class name in angle
            // brackets, and a nil object shows nothing.
            if (auto* strings = dynamic_cast<const TStrings*>(o))
                s = strings->Text();
            else
                s = u'<' + o->ClassName() + u'>';
        }
    } else if (t && t->kind == TypeKind::Variant) {
        s = plainText(v.toVariant());
    } else if (t && t->kind == TypeKind::Enumeration && t->enumInfo) {
        s = t->enumInfo->nameOf(v.toInt64());
    } else if (t && (t->kind == TypeKind::Integer || t->kind == TypeKind::Int64)) {
        s = QString::number(v.toInt64());
    } else if (t && t->kind == TypeKind::Float) {
        s = shortestNumberText(v.toFloat());
    } else if (!t && v.isOrdinal()) {
        s = QString::number(v.toInt64());
    } else if (!t && v.kind() == TypeKind::Float) {
        s = shortestNumberText(v.toFloat());
    } else if (!t && v.kind() == TypeKind::UString) {
        s = v.toString();
    }
    // With a type name the result is never empty, because "(blank)" stands in. Any type whose name
    // holds "tdatetime" shows only its time of day, so 45000.5 gives "12:00:00 PM".
    if (!typeName.isEmpty()) {
        if (typeName.contains(QLatin1String("tdatetime"), Qt::CaseInsensitive) && !v.isEmpty())
            s = timeOfDay(v.toFloat());
        if (s.isEmpty())
            s = QStringLiteral("(blank)");
    }
    return s;
}

bool TWatch::SetVal(TObject* aobject, const QString& aprop, const TValue& aval)
{
    try {
        if (!aobject)
            throw std::invalid_argument("no object");
        const PropInfo* p = aobject->classInfo().property(aprop, true);
        if (!p || !p->hasSetter())
            throw std::invalid_argument("no such writable property");
        // Each failure is thrown so the handler below logs it with the property name and returns
        // false.
        if (!p->set(aobject, aval))
            throw std::invalid_argument("the value was refused");
        return true;
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("Cannot set val for ") + aprop);
        return false;
    }
}

bool TWatch::ResetVal(TObject* aobject, const QString& aprop)
{
    try {
        if (!aobject)
            throw std::invalid_argument("no object");
        const PropInfo* p = aobject->classInfo().property(aprop, true);
        if (!p)
            throw std::invalid_argument("no such property");
        // Integer, Int64, float and short-string properties are set to zero or empty with the
        // property's own type. Any other kind returns false without logging.
        switch (p->kind()) {
        case TypeKind::Integer:
            return SetVal(aobject, aprop, TValue::ordinal(p->type, 0));
        case TypeKind::Int64:
            return SetVal(aobject, aprop, TValue::ordinal(p->type, 0));
        case TypeKind::Float:
            return SetVal(aobject, aprop, TValue(0.0).withType(p->type));
        case TypeKind::String: // the short string
            return SetVal(aobject, aprop, TValue(QString()).withType(p->type));
        default:
            return false;
        }
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("Cannot reset val for ") + aprop);
        return false;
    }
}

// ---- The thread -----------------------------------------------------------------------------

bool TWatch::stopping() const
{
    // Any one of disabled, killed or terminated ends the loop, the waits on the UI thread and the
    // sleep.
    return !m_enabled.load() || m_kill.load() || Terminated();
}

void TWatch::Execute()
{
    while (!stopping()) {
        bool any = false;
        {
            std::lock_guard lock(m_lock);
            any = !m_objects.isEmpty();
        }
        // With no objects no pass runs, and LastUpdate does not change.
        if (any)
            pass();
        // The handler is read afresh each round, so setOnUpdate takes effect from the next round.
        // It runs on the UI thread within kUiWaitMs.
        const TNotifyEvent update = onUpdate();
        if (update.assigned() && !stopping()) {
            try {
                TThread::SynchronizeWithin([&] { update(this); }, kUiWaitMs, [this] { return stopping(); });
            } catch (const std::exception&) {
                vyrn().error(QStringLiteral("twatch.onupdate"), currentExceptionText());
            }
        }
        const int ms = m_interval.load();
        // An interval of 0 loops again at once without sleeping.
        if (ms != 0)
            sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), [this] { return stopping(); });
    }
}

void TWatch::pass()
{
    // clear() waits while this flag is set.
    m_working.store(true);
    QList<const TObject*> todo;
    {
        std::lock_guard lock(m_lock);
        // Counts start again, so GetObjName numbers unnamed objects in list order on each pass.
        m_counts.clear();
        for (const Entry& e : std::as_const(m_objects)) {
            if (!e.object)
                m_nilcount.fetch_add(1);
            else
                todo << e.object;
        }
    }
    // Runs on the UI thread, where the objects are changed and destroyed.
    QList<Sample> samples;
    const auto read = [&] {
        for (const TObject* o : std::as_const(todo)) {
            Sample s;
            s.object = o;
            try {
                {
                    std::lock_guard lock(m_lock);
                    const int i = indexOf(o);
                    // The check is repeated on the UI thread because the list may have changed
                    // since the snapshot.
                    if (i < 0)
                        continue; // removed meanwhile
                    if (m_objects[i].gone)
                        throw std::runtime_error("the object was destroyed");
                }
                s.name = GetObjName(o);
                QStringList props;
                if (!s.name.isEmpty()) {
                    std::lock_guard lock(m_lock);
                    props = m_classes.value(o->ClassName());
                }
                const ClassInfo& ci = o->classInfo();
                for (const QString& name : std::as_const(props)) {
                    const PropInfo* p = ci.property(name, true);
                    // A missing property fails the whole object.
                    if (!p)
                        throw std::runtime_error("no property " + name.toStdString());
                    // A secret is never shown, not even to the viewer.
                    s.values << qMakePair(name,
                                          p->isSecret() ? QStringLiteral("***") : Valstr(p->get(o), watchTypeName(*p)));
                }
            } catch (const std::exception&) {
                s.failure = currentExceptionText();
                if (s.failure.isEmpty())
                    s.failure = QStringLiteral("failed");
            }
            samples << s;
        }
    };
    bool sampled = false;
    try {
        // The result is false when the reading did not complete within kUiWaitMs or the watch
        // stopped.
        sampled = TThread::SynchronizeWithin(read, kUiWaitMs, [this] { return stopping(); });
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("twatche.execute"), currentExceptionText());
    }
    if (!sampled && !stopping())
        vyrn().Send(QStringLiteral("Watches: the UI thread did not answer; the values were not read"), xWarn);

    QList<const TObject*> failed;
    for (const Sample& s : std::as_const(samples)) {
        if (!s.failure.isEmpty()) {
            vyrn().error(QStringLiteral("twatche.execute"), s.failure);
            failed << s.object;
            continue;
        }
        std::lock_guard lock(m_lock);
        const int i = indexOf(s.object);
        // Objects removed or marked gone since the reading are skipped.
        if (i < 0 || m_objects[i].gone)
            continue;
        for (const auto& [prop, text] : s.values) {
            setLine(m_objects[i].values, prop, text);
            // Each object's own list holds "prop=value", while allvalues holds "name.prop=value"
            // bound to the object.
            setWatchLine(m_allvalues, s.name + u'.' + prop, text, s.object);
        }
    }
    if (!failed.isEmpty()) {
        vyrn().Send(QStringLiteral("Removals"), int(failed.size()));
        // RemoveObject takes m_lock itself, so removals wait until all samples have been applied.
        for (const TObject* o : std::as_const(failed))
            RemoveObject(o);
        vyrn().Send(QStringLiteral("Done Removals"));
    }
    {
        std::lock_guard lock(m_lock);
        // This is set even when the reading was not done.
        m_lastUpdate = nowTDateTime();
    }
    m_working.store(false);
}
