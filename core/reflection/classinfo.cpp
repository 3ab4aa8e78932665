/*
 * Answers the registry's questions about a class: ancestry, property lookup and ordering, method
 * calls and object creation. A class is described with addProperty and addMethod. finish() then
 * builds the three property orders and the two case-folded lookup tables from the class's own
 * declarations and its parent's finished ones, so a parent must be finished before its children.
 * Method lookup walks the parent chain on each call, own methods first. invoke and construct check
 * each argument with argumentFits before calling an invoker.
 */
#include "core/reflection/classinfo.h"

#include "core/reflection/valuefit.h"

#include "core/reflection/object.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace {
// Simple case folding per code point, as QStringView::compare(..., Qt::CaseInsensitive) does,
// so a key matches exactly the names that compare equal. Written into the caller's buffer:
// a lookup allocates nothing.
using FoldBuffer = QVarLengthArray<char16_t, 64>;

// Joins a valid surrogate pair before folding and splits it again after, so "Name" and "NAME" give
// the same key; an unpaired surrogate is folded on its own. The returned view points into buf and
// is valid only while buf lives unchanged.
QStringView foldedKey(QStringView name, FoldBuffer& buf)
{
    buf.clear();
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        }
        c = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(c)) {
            buf.append(QChar::highSurrogate(c));
            buf.append(QChar::lowSurrogate(c));
        } else {
            buf.append(char16_t(c));
        }
    }
    return QStringView(buf.constData(), buf.size());
}
} // namespace

bool PropInfo::hasAttribute(QStringView a) const
{
    for (const QString& x : attributes)
        if (a.compare(x, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TValue PropInfo::get(const TObject* o) const
{
    if (!o || !getter)
        return TValue();
    return getter(o);
}

bool PropInfo::set(TObject* o, const TValue& v) const
{
    // A value the member cannot hold would be stored cut or unreadable: it is refused instead.
    if (!o || !hasSetter() || !fitsType(type, v))
        return false;
    return setter(o, v);
}

ClassInfo::ClassInfo(QString name, QString unit, const ClassInfo* parent)
    : m_name(std::move(name)), m_unit(std::move(unit)), m_parent(parent)
{}

bool ClassInfo::inheritsFrom(const ClassInfo& c) const
{
    // Compares by identity: a different ClassInfo with the same name does not count.
    for (const ClassInfo* p = this; p; p = p->m_parent)
        if (p == &c)
            return true;
    return false;
}

bool ClassInfo::inheritsFrom(QStringView className) const
{
    for (const ClassInfo* p = this; p; p = p->m_parent)
        if (p->m_name == className)
            return true;
    return false;
}

QStringList ClassInfo::ancestry() const
{
    QStringList r;
    for (const ClassInfo* p = this; p; p = p->m_parent)
        r << p->m_name;
    return r;
}

const QList<const PropInfo*>& ClassInfo::properties(PropOrder order) const
{
    switch (order) {
    case PropOrder::Declaration:
        return m_declared;
    case PropOrder::OwnFirst:
        return m_ownFirst;
    case PropOrder::ByName:
        break;
    }
    return m_byName;
}

QList<const PropInfo*> ClassInfo::publicProperties() const
{
    QList<const PropInfo*> r;
    QSet<QString> seen;
    for (const ClassInfo* c = this; c; c = c->m_parent)
        for (const PropInfo& p : c->m_ownProps)
            if (!p.published && !seen.contains(p.name.toLower())) {
                seen.insert(p.name.toLower());
                r << &p;
            }
    return r;
}

const PropInfo* ClassInfo::property(QStringView name, bool includePublic) const
{
    FoldBuffer buf;
    const QStringView key = foldedKey(name, buf);
    // fromRawData wraps the folded buffer without copying; the lookup finishes before buf goes out
    // of scope.
    return (includePublic ? m_anyByKey : m_publishedByKey).value(QString::fromRawData(key.data(), key.size()));
}

QList<const MethodInfo*> ClassInfo::methods() const
{
    QList<const MethodInfo*> r;
    for (const ClassInfo* c = this; c; c = c->m_parent)
        for (const auto& m : c->m_ownMethods)
            r << m.get();
    return r;
}

const MethodInfo* ClassInfo::method(QStringView name) const
{
    // Own methods come before the parent's, so a derived method hides an ancestor's of the same
    // name, compared without regard to case.
    for (const ClassInfo* c = this; c; c = c->m_parent)
        for (const auto& m : c->m_ownMethods)
            if (name.compare(m->name, Qt::CaseInsensitive) == 0)
                return m.get();
    return nullptr;
}

const MethodInfo* ClassInfo::methodByCode(const MethodKey& code) const
{
    // Two keys that were never set compare equal, so without this guard an unset key would match
    // the first method whose code was never set.
    if (!code.isSet())
        return nullptr;
    for (const ClassInfo* c = this; c; c = c->m_parent)
        for (const auto& m : c->m_ownMethods)
            if (m->code == code)
                return m.get();
    return nullptr;
}

namespace {
// An object argument must be of the parameter's class (or none); an object never stands for a
// value of another kind.
bool argumentFits(const ParamInfo& p, const TValue& a)
{
    TObject* o = a.toObject();
    // An empty, null or nil-object value fits a class parameter; an object fits when its class is
    // the declared one or a descendant, or when the type names no class.
    if (p.type && p.type->kind == TypeKind::Class) {
        if (a.isEmpty() || a.isNull() || (a.holdsObject() && !o))
            return true;
        if (!o)
            return false;
        const ClassInfo* declared = p.type->declaredClass();
        return !declared || o->classInfo().inheritsFrom(*declared);
    }
    // A method-kind parameter takes any value; every other kind refuses an object.
    if (p.type && p.type->kind == TypeKind::Method)
        return true;
    return o == nullptr;
}
} // namespace

bool ClassInfo::invoke(TObject* obj, QStringView name, const QList<TValue>& args, TValue* result) const
{
    const MethodInfo* m = method(name);
    // An unknown name, a constructor, a missing invoker or a wrong argument count gives false
    // before any call and leaves *result untouched.
    if (!obj || !m || m->isConstructor || !m->invoker || int(m->params.size()) != args.size())
        return false;
    for (int i = 0; i < args.size(); ++i)
        if (!argumentFits(m->params[size_t(i)], args[i]))
            return false;
    TValue r = m->invoker(obj, args);
    if (result)
        *result = r;
    return true;
}

QList<const MethodInfo*> ClassInfo::constructors() const
{
    QList<const MethodInfo*> r;
    for (const auto& m : m_ownMethods)
        if (m->isConstructor)
            r << m.get();
    return r;
}

const MethodInfo* ClassInfo::defaultConstructor() const
{
    for (const auto& m : m_ownMethods)
        if (m->isConstructor && m->params.empty())
            return m.get();
    return nullptr;
}

TObject* ClassInfo::construct(const MethodInfo& m, const QList<TValue>& args) const
{
    // Only a constructor declared by this very class is accepted; an ancestor's gives nullptr.
    if (!m.isConstructor || m.declaredIn != this || !m.invoker || int(m.params.size()) != args.size())
        return nullptr;
    for (int i = 0; i < args.size(); ++i)
        if (!argumentFits(m.params[size_t(i)], args[i]))
            return nullptr;
    // The constructor's invoker is called without an object and returns the new one; the
    // unique_ptr frees it if create() or AfterConstruction() throws.
    std::unique_ptr<TObject> o(m.invoker(nullptr, args).toObject());
    if (!o)
        return nullptr;
    o->create();
    o->AfterConstruction();
    return o.release();
}

TObject* ClassInfo::newInstance() const
{
    const MethodInfo* ctor = defaultConstructor();
    return ctor ? construct(*ctor) : create();
}

TObject* ClassInfo::create(bool bare) const
{
    if (!m_factory)
        return nullptr;
    std::unique_ptr<TObject> o(m_factory());
    // bare skips only create(); AfterConstruction() still runs.
    if (!bare)
        o->create();
    o->AfterConstruction();
    return o.release();
}

PropInfo& ClassInfo::addProperty(PropInfo p)
{
    p.declaredIn = this;
    // The returned reference stays valid only until the next addProperty, since the list may
    // reallocate.
    p.index = int(m_ownProps.size());
    m_ownProps.append(std::move(p));
    return m_ownProps.last();
}

MethodInfo& ClassInfo::addMethod(MethodInfo m)
{
    m.declaredIn = this;
    // Each MethodInfo has its own allocation, so pointers from method() and methods() survive
    // later additions.
    m_ownMethods.push_back(std::make_unique<MethodInfo>(std::move(m)));
    return *m_ownMethods.back();
}

void ClassInfo::finish()
{
    // QList<PropInfo> no longer grows after this point, so pointers into it stay valid.
    auto sameName = [](const PropInfo* a, const PropInfo* b) {
        return a->name.compare(b->name, Qt::CaseInsensitive) == 0;
    };

    // Declaration order, ancestors first; a redeclared property keeps its ancestor's slot.
    m_declared = m_parent ? m_parent->m_declared : QList<const PropInfo*> {};
    for (const PropInfo& p : m_ownProps) {
        if (!p.published)
            continue;
        auto it =
            std::find_if(m_declared.begin(), m_declared.end(), [&](const PropInfo* q) { return sameName(q, &p); });
        if (it != m_declared.end())
            *it = &p;
        else
            m_declared << &p;
    }

    // Own declarations first, then the ancestors' not redeclared here.
    m_ownFirst.clear();
    for (const PropInfo& p : m_ownProps)
        if (p.published &&
            std::none_of(m_ownFirst.begin(), m_ownFirst.end(), [&](const PropInfo* q) { return sameName(q, &p); }))
            m_ownFirst << &p;
    if (m_parent)
        for (const PropInfo* p : m_parent->m_ownFirst)
            if (std::none_of(m_ownFirst.begin(), m_ownFirst.end(), [&](const PropInfo* q) { return sameName(q, p); }))
                m_ownFirst << p;

    // Lookup keys: own declarations replace the ancestors'; within this class the first one wins.
    m_publishedByKey = m_parent ? m_parent->m_publishedByKey : QHash<QString, const PropInfo*> {};
    m_anyByKey = m_parent ? m_parent->m_anyByKey : QHash<QString, const PropInfo*> {};
    QSet<QString> ownPublished, ownAny;
    for (const PropInfo& p : m_ownProps) {
        FoldBuffer buf;
        const QString key = foldedKey(p.name, buf).toString();
        // Unpublished properties go only into m_anyByKey; insert replaces an inherited entry with
        // the same key.
        if (p.published && !ownPublished.contains(key)) {
            ownPublished.insert(key);
            m_publishedByKey.insert(key, &p);
        }
        if (!ownAny.contains(key)) {
            ownAny.insert(key);
            m_anyByKey.insert(key, &p);
        }
    }

    m_byName = m_declared;
    // A stable sort keeps declaration order among names that compare equal.
    std::stable_sort(m_byName.begin(), m_byName.end(),
                     [](const PropInfo* a, const PropInfo* b) { return comparePropNames(a->name, b->name) < 0; });
}

// Example: "alpha" against "Beta": 'a' 0x61 becomes 0x41 and 'B' stays 0x42, so alpha sorts first;
// "Name" comes before "NameX". Only a byte above 127 within the shorter name's length hands the
// whole comparison to Unicode.
int comparePropNames(const QString& a, const QString& b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    const int n = int(std::min(x.size(), y.size()));
    for (int i = 0; i < n; ++i) {
        const auto cx = static_cast<unsigned char>(x[i]);
        const auto cy = static_cast<unsigned char>(y[i]);
        if (cx > 127 || cy > 127)
            return QString::compare(a, b, Qt::CaseInsensitive);
        const int dx = cx & ~0x20;
        const int dy = cy & ~0x20;
        if (dx != dy)
            return dx < dy ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}
