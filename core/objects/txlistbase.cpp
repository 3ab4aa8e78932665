#include "core/objects/txlistbase.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/persistence/txjops.h"
#include "core/persistence/txjson.h"
#include "core/persistence/xj.h"
#include "core/json/xjsonreader.h"
#include "core/json/xjsonwriter.h"

#include <QSet>

#include <algorithm>

namespace {
// One element of the array, read before any element is applied: a text that is not a JSON
// array, or not JSON at all, must leave the list as it was.
struct Element {
    enum Kind { Good, NoAog, EmptyAog };
    Kind kind = NoAog;
    QString aog;
    // Where the element stands in the array's text, when it is taken as it stands there.
    qsizetype at = 0, size = 0;
    QString copy; // else the element again as JSON, every character outside 32..127 escaped

    // The element's JSON; a view into `array` (no copy) unless the element was copied.
    QString text(const QString& array) const
    {
        return copy.isNull() ? QString::fromRawData(array.constData() + at, size) : copy;
    }
};

// Reads the next member name into `name`, escapes resolved; its buffer is reused from name to
// name (the writer lets go of its copy once the name is written). False for an empty name,
// whose value is skipped: no property has an empty name.
bool readName(XJSONReader& r, QString& name)
{
    const QStringView raw = r.ReadNameView();
    if (raw.contains(u'\\')) {
        xjsonUnescapeInto(raw, name);
    } else {
        name.resize(raw.size());
        std::copy(raw.begin(), raw.end(), name.begin());
    }
    if (!name.isEmpty())
        return true;
    r.SkipValue();
    return false;
}

void copyValue(XJSONReader& r, XJSONWriter& w, QString& name)
{
    switch (r.Peek()) {
    case jstoBeginObject:
        r.ReadBeginObject();
        w.WriteBeginObject();
        while (r.HasNext()) {
            if (!readName(r, name))
                continue;
            w.WriteName(name);
            copyValue(r, w, name);
        }
        r.ReadEndObject();
        w.WriteEndObject();
        break;
    case jstoBeginArray:
        r.ReadBeginArray();
        w.WriteBeginArray();
        while (r.HasNext())
            copyValue(r, w, name);
        r.ReadEndArray();
        w.WriteEndArray();
        break;
    case jstoText:
        w.WriteString(r.ReadStringView());
        break;
    case jstoNumber:
        // As written: a number is not rounded to 15 digits or checked against the double
        // range on its way to the element's reader. An integer that fits 64 bits is written
        // as the reader's text of it would be.
        if (r.peekedState() == jstInt64)
            w.WriteInteger(r.ReadInt64());
        else
            w.WriteRawNumber(r.ReadString().toLatin1());
        break;
    case jstoBoolean:
        w.WriteBoolean(r.ReadBoolean());
        break;
    case jstoNull:
        r.ReadNull();
        w.WriteNull();
        break;
    default:
        r.SkipValue(); // raises: no value here
        break;
    }
}

// The identity is a text or a number; anything else names no element. Without a writer the
// value is only read.
void readAog(XJSONReader& r, XJSONWriter* w, Element& e, QString& name)
{
    switch (r.Peek()) {
    case jstoText:
        e.aog = r.ReadString();
        if (w)
            w->WriteString(e.aog);
        e.kind = e.aog.isEmpty() ? Element::EmptyAog : Element::Good;
        break;
    case jstoNumber:
        // The identity is the number's text: two numbers that differ only beyond 15 digits
        // are two elements.
        e.aog = r.ReadString();
        if (w)
            w->WriteRawNumber(e.aog.toLatin1());
        e.kind = Element::Good;
        break;
    default:
        if (w)
            copyValue(r, *w, name);
        else
            r.SkipValue();
        e.kind = Element::NoAog;
        break;
    }
}

// The element copied token by token, names with their escapes resolved and members with an
// empty name left out.
Element copyElement(XJSONReader& r, QString& name)
{
    Element e;
    QByteArray out;
    {
        XJSONWriter w(&out);
        bool seenAog = false;
        r.ReadBeginObject();
        w.WriteBeginObject();
        while (r.HasNext()) {
            if (!readName(r, name))
                continue;
            w.WriteName(name);
            if (!seenAog && name == QLatin1String("AOG")) {
                seenAog = true;
                readAog(r, &w, e, name);
            } else {
                copyValue(r, w, name);
            }
        }
        r.ReadEndObject();
        w.WriteEndObject();
    }
    e.copy = QString::fromLatin1(out);
    return e;
}

// An element of the array `s`. Most elements are taken as they stand in it: their element
// reader reads them as it would read the copy. Those with an escaped or empty member name, or
// a surrogate (which the copy keeps as an escape), are copied. `surrogates`: whether `s` holds
// any at all.
Element readElement(XJSONReader& r, const QString& s, bool surrogates, QString& name)
{
    Element e;
    if (r.Peek() != jstoBeginObject) {
        r.SkipValue();
        return e;
    }
    // Peeking took the brace and the blanks after it; closing takes the blanks after its brace.
    const qsizetype open = s.lastIndexOf(u'{', r.position() - 1);
    bool asItStands = true;
    bool seenAog = false;
    r.ReadBeginObject();
    while (r.HasNext()) {
        const QStringView raw = r.ReadNameView();
        if (raw.isEmpty() || raw.contains(u'\\')) {
            asItStands = false;
            r.SkipValue();
        } else if (!seenAog && raw == QLatin1String("AOG")) {
            seenAog = true;
            readAog(r, nullptr, e, name);
        } else {
            r.SkipValue();
        }
    }
    r.ReadEndObject();
    const qsizetype close = s.lastIndexOf(u'}', r.position() - 1);
    const QStringView text = QStringView(s).mid(open, close + 1 - open);
    if (asItStands &&
        (!surrogates || std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); }))) {
        e.at = open;
        e.size = text.size();
        return e;
    }
    XJSONReader again(text.toString());
    return copyElement(again, name);
}

std::vector<Element> parseArray(const QString& s)
{
    XJSONReader r(s);
    if (r.Peek() != jstoBeginArray)
        throw EXJSONError("The text is not a JSON array");
    std::vector<Element> elements;
    r.ReadBeginArray();
    QString name;
    const bool surrogates = std::any_of(s.cbegin(), s.cend(), [](QChar c) { return c.isSurrogate(); });
    while (r.HasNext())
        elements.push_back(readElement(r, s, surrogates, name));
    r.ReadEndArray();
    if (!r.Eof())
        throw EXJSONError("Text after the JSON array");
    return elements;
}
} // namespace

// Positions of the elements by AOG, the first from the front winning, so that finding an
// element during a synchronisation costs O(1) instead of a scan. It follows appends; a handler
// that takes elements out (however many it appends as well) or gives one another identity is
// noticed on the next lookup and the index is rebuilt.
// One flat table probed linearly, each slot a key's hash and its element's position (the key
// is the element's own AOG): a look-up compares hashes in one small block of memory and reads
// a key's text only when the hashes agree, so a list of 100k elements costs per element what
// a list of 1k does.
class txListBase::Index {
public:
    Index(const txListBase& list, size_t expected) : m_items(list.m_items), m_takenOut(list.m_takenOut)
    {
        reserve(m_items.size() + expected);
        indexTail();
    }

    // `at`: the element's position.
    std::shared_ptr<TAO> find(const QString& aog, size_t& at)
    {
        if (m_takenOut != m_takenOutIndexed || m_items.size() < m_indexed)
            rebuild();
        else
            indexTail();
        const size_t hash = qHash(aog);
        size_t pos = 0;
        Match m = lookup(aog, hash, pos);
        if (m == Stale) {
            rebuild();
            m = lookup(aog, hash, pos);
        }
        if (m != Found)
            return nullptr;
        at = pos;
        return m_items[pos];
    }

private:
    static constexpr size_t kFree = ~size_t(0);
    struct Slot {
        size_t hash = 0;
        size_t pos = kFree;
    };
    enum Match { Found, Missing, Stale };

    // Stale: the slot's element is gone or no longer has the AOG it was indexed under.
    Match lookup(const QString& aog, size_t hash, size_t& pos) const
    {
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = m_slots[i];
            if (s.pos == kFree)
                return Missing;
            if (s.hash != hash)
                continue;
            if (s.pos >= m_items.size() || !m_items[s.pos])
                return Stale;
            const QString key = m_items[s.pos]->getAOG();
            if (key == aog) {
                pos = s.pos;
                return Found;
            }
            if (qHash(key) != hash)
                return Stale;
        }
    }
    // The first position of a key stays: a later element with the same AOG is not indexed.
    void insert(const QString& key, size_t pos)
    {
        if ((m_count + 1) * 2 > m_slots.size())
            reserve(m_slots.size());
        const size_t hash = qHash(key);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (s.pos == kFree) {
                s = Slot {hash, pos};
                ++m_count;
                return;
            }
            if (s.hash == hash && s.pos < m_items.size() && m_items[s.pos] && m_items[s.pos]->getAOG() == key)
                return;
        }
    }
    // Room for n keys at half load at least.
    void reserve(size_t n)
    {
        size_t size = 64;
        while (size < n * 2 + 2)
            size *= 2;
        if (size <= m_slots.size())
            return;
        std::vector<Slot> old(size);
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& s : old) {
            if (s.pos == kFree)
                continue;
            size_t i = s.hash & mask;
            while (m_slots[i].pos != kFree)
                i = (i + 1) & mask;
            m_slots[i] = s;
        }
    }
    void rebuild()
    {
        m_takenOutIndexed = m_takenOut;
        std::fill(m_slots.begin(), m_slots.end(), Slot {});
        m_count = 0;
        m_indexed = 0;
        indexTail();
    }
    void indexTail()
    {
        for (; m_indexed < m_items.size(); ++m_indexed)
            if (const auto& item = m_items[m_indexed])
                insert(item->getAOG(), m_indexed);
    }

    const std::vector<std::shared_ptr<TAO>>& m_items;
    const quint64& m_takenOut;
    quint64 m_takenOutIndexed = m_takenOut;
    std::vector<Slot> m_slots;
    size_t m_count = 0;
    size_t m_indexed = 0;
};

// The identities the array named, compared without regard to case, for the removal. Most
// elements of the list were named by the array just as they stand: each of them is marked with
// its position and its identity, and only an element whose mark no longer holds (a handler
// moved it, or gave it another identity) is looked up among the folded identities, which are
// made at the first such look-up.
class txListBase::Seen {
public:
    explicit Seen(size_t expected) { m_named.reserve(expected); }

    void add(const QString& aog) { m_named.push_back(aog); }
    // The element at `pos` holds the identity `aog`, which was added.
    void mark(size_t pos, const TAO* item, const QString& aog)
    {
        if (pos >= m_marks.size())
            m_marks.resize(pos + 1);
        m_marks[pos] = {item, aog};
    }
    bool contains(size_t pos, const TAO* item)
    {
        const QString aog = item->getAOG();
        if (pos < m_marks.size() && m_marks[pos].item == item && m_marks[pos].aog == aog)
            return true;
        if (m_folded.isEmpty() && !m_named.empty()) {
            m_folded.reserve(qsizetype(m_named.size()));
            for (const QString& named : m_named)
                m_folded.insert(named.toCaseFolded());
        }
        return m_folded.contains(aog.toCaseFolded());
    }

private:
    struct Mark {
        const TAO* item = nullptr;
        QString aog;
    };
    std::vector<QString> m_named;
    std::vector<Mark> m_marks;
    QSet<QString> m_folded;
};

txListBase::~txListBase() = default;

void txListBase::create()
{
    m_mode = xlUpdate;
    SetAOG = true;
    FreeOnRemove = true;
    EnableRemove = true;
}

void txListBase::setmode(txListMode m)
{
    if (m == xlDefault) {
        vyrn().Send(QVariant(QStringLiteral("Mode cannot be default here")), xNormal);
        return;
    }
    m_mode = m;
}

bool txListBase::getEnableLog() const
{
    return vyrn().getenabled();
}

void txListBase::setEnableLog(bool v)
{
    vyrn().setenabled(v);
}

std::shared_ptr<TAO> txListBase::ItemAO(const QString& aG) const
{
    for (const auto& item : m_items)
        if (item && item->getAOG() == aG)
            return item;
    return nullptr;
}

int txListBase::FromJ(const QString& s, txListMode amode)
{
    try {
        return applyElements(s, amode == xlDefault ? m_mode : amode);
    } catch (...) {
        vyrn().error(QStringLiteral("FromJ"), currentExceptionText());
        return -2;
    }
}

int txListBase::applyElements(const QString& s, txListMode amode)
{
    // Held here: the elements are views into it, and a handler may change the caller's text.
    const QString array = s;
    std::vector<Element> elements = parseArray(array);
    // One operation loads every element, as xjtoObject would load each on its own.
    const std::unique_ptr<tXJOps> ops = xJson().GetOps();
    ops->NoClassType = true;
    ops->Batch = true;
    const auto load = [&ops, &array](const Element& e, TObject* into) {
        try {
            ops->aObject = into;
            ops->LoadFromJson(into, e.text(array));
        } catch (...) {
            // As xjtoObject: a failed load is logged by the operation, the element stays.
        }
    };
    int result = 0;
    Seen seen(elements.size());
    Index index(*this, elements.size());

    for (Element& e : elements) {
        if (e.kind == Element::EmptyAog) {
            vyrn().error(QVariant(QStringLiteral("Cannot get AGO for item")));
            return -3;
        }
        try {
            if (e.kind == Element::NoAog)
                throw EXJSONError("The element has no \"AOG\" member");
            seen.add(e.aog);
            size_t at = 0;
            if (std::shared_ptr<TAO> existing = index.find(e.aog, at)) {
                seen.mark(at, existing.get(), e.aog);
                if (amode == xlUpdate) {
                    bool canDo = true;
                    onBeforeUpdate(existing.get(), canDo);
                    if (canDo) {
                        load(e, existing.get());
                        onAfterUpdate(existing.get());
                    }
                }
                // xlIgnore and xlOverwrite leave an existing element as it is.
            } else {
                bool canDo = true;
                onBeforeAdd(nullptr, canDo);
                if (canDo) {
                    std::shared_ptr<TAO> item = NewItem();
                    load(e, item.get());
                    if (SetAOG)
                        item->setAOGS(e.aog);
                    else
                        seen.add(item->getAOG()); // added now: not removed now
                    m_items.push_back(item);
                    seen.mark(m_items.size() - 1, item.get(), item->getAOG());
                    onAfterAdd(item.get());
                }
            }
        } catch (...) {
            vyrn().error(QVariant(QStringLiteral("Failed on item")));
            result = -1;
        }
        e.copy = QString(); // the copy has served
    }

    if (EnableRemove)
        removeUnseen(seen);
    m_lastJson = array;
    return result;
}

void txListBase::removeUnseen(Seen& seen)
{
    std::vector<std::shared_ptr<TAO>> removed;
    std::exception_ptr failure;
    const size_t n = m_items.size(); // elements a handler appends now are not looked at
    try {
        for (size_t i = 0; i < n && i < m_items.size(); ++i) {
            TAO* item = m_items[i].get();
            if (!item || seen.contains(i, item))
                continue;
            bool canDo = true;
            onBeforeRemove(item, canDo);
            if (!canDo || i >= m_items.size() || m_items[i].get() != item)
                continue;
            // The entry is emptied first: during onAfterRemove the element is out of the list
            // and still alive.
            removed.push_back(std::move(m_items[i]));
            onAfterRemove(item);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::erase_if(m_items, [](const std::shared_ptr<TAO>& p) { return !p; });
    if (FreeOnRemove)
        removed.clear(); // freed unless someone else holds them
    else
        m_removed.insert(m_removed.end(), removed.begin(), removed.end());
    if (failure)
        std::rethrow_exception(failure);
}

QString txListBase::ToJ()
{
    return xj(this, true);
}

QString txListBase::getfn() const
{
    if (!fn.isEmpty())
        return fn;
    return aoDefaultFile(AOName.isEmpty() ? ClassName() : AOName);
}

bool txListBase::Save()
{
    return aoSaveFile(*this, getfn());
}

bool txListBase::Load()
{
    return aoLoadFile(*this, getfn(), false);
}

void txListBase::LogList()
{
    TLogProvider* provider = logProvider();
    TLogger* master = provider ? provider->masterLogger() : nullptr;
    TLogger& l = getEnableLog() || !master ? vyrn() : *master;
    l.Send(QVariant(QStringLiteral("Xlist: %1 items").arg(Count())), xNormal);
    for (int i = 0; i < Count(); ++i)
        if (const TAO* item = AOAt(i))
            l.Send(QVariant(QStringLiteral("Item %1").arg(i + 1)), static_cast<const TObject*>(item), xNormal);
}

void txListBase::Clear()
{
    ++m_takenOut;
    m_items.clear();
}

bool txListBase::AddObject(TObject* o, const QString&)
{
    auto* item = dynamic_cast<TAO*>(o);
    if (!item || !accepts(o))
        return false;
    m_items.emplace_back(item);
    return true;
}

int txListBase::RemoveObject(TObject* o)
{
    if (!o)
        return -1;
    const auto it =
        std::find_if(m_items.begin(), m_items.end(), [o](const std::shared_ptr<TAO>& p) { return p.get() == o; });
    if (it == m_items.end())
        return -1;
    const int at = int(it - m_items.begin());
    ++m_takenOut;
    std::shared_ptr<TAO> gone = std::move(*it);
    m_items.erase(it);
    if (!FreeOnRemove)
        m_removed.push_back(std::move(gone));
    return at;
}

bool txListBase::AddShared(std::shared_ptr<TAO> o)
{
    if (!o || !accepts(o.get()))
        return false;
    m_items.push_back(std::move(o));
    return true;
}
