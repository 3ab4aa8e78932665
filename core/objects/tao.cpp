#include "core/objects/tao.h"

#include "core/io/basefolder.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/reflection/registry.h"
#include "core/io/textfile.h"
#include "core/reflection/secrets.h"
#include "core/json/xjsonreader.h"
#include "core/persistence/txjops.h"
#include "core/persistence/txjson.h"
#include "core/persistence/xj.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

ZR_REGISTER(TAO, "x.ao")
{
    c.prop("AOG", &TAO::getAOG);
    c.prop("AOGS", &TAO::getAOGS, &TAO::setAOGS).isPublic();
    c.prop("AOName", &TAO::getAOName, &TAO::setAOName).isPublic();
    c.prop("AOIcon", &TAO::getAOIcon, &TAO::setAOIcon).isPublic();
    c.prop("info", &TAO::getinfo, &TAO::setinfo).isPublic();
    c.prop("fn", &TAO::getfn, &TAO::setfn).isPublic();
}

std::atomic<bool> DisableList {false};
std::atomic<bool> AODisableAUtoREg {false};

namespace {
// Every identity taken or reserved in this process. Open addressing in one flat array: a
// process that makes millions of objects keeps four bytes a slot and no node per identity, so
// a look-up stays one probe into memory instead of a chain of heap nodes.
class IdentitySet {
public:
    // False when the identity is there already.
    bool insert(quint32 id)
    {
        if (id == kEmpty) {
            const bool added = !m_hasEmptyKey;
            m_hasEmptyKey = true;
            return added;
        }
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        if (!place(m_slots, id))
            return false;
        ++m_count;
        return true;
    }

private:
    static constexpr quint32 kEmpty = 0; // the identity 0 is kept apart
    static size_t slotOf(quint32 id, size_t mask) { return size_t(id * 0x9E3779B1u) & mask; }
    static bool place(std::vector<quint32>& table, quint32 id)
    {
        const size_t mask = table.size() - 1;
        for (size_t i = slotOf(id, mask);; i = (i + 1) & mask) {
            if (table[i] == id)
                return false;
            if (table[i] == kEmpty) {
                table[i] = id;
                return true;
            }
        }
    }
    void grow()
    {
        std::vector<quint32> bigger(qMax<size_t>(1024, m_slots.size() * 2), kEmpty);
        for (quint32 id : m_slots)
            if (id != kEmpty)
                place(bigger, id);
        m_slots.swap(bigger);
    }

    std::vector<quint32> m_slots;
    size_t m_count = 0;
    bool m_hasEmptyKey = false;
};

struct AoState {
    std::mutex lock;
    std::list<TAO*> ao;
    IdentitySet identities;
};

AoState& aoState()
{
    static AoState* s = new AoState; // objects may outlive static destruction
    return *s;
}
} // namespace

quint32 aoIdentity::counter()
{
#if defined(__x86_64__) || defined(__i386__)
    return quint32(__rdtsc());
#else
    return quint32(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

quint32 aoIdentity::take(quint32 reading)
{
    AoState& s = aoState();
    std::lock_guard g(s.lock);
    while (!s.identities.insert(reading))
        ++reading; // wraps at 2^32
    return reading;
}

void aoIdentity::reserve(quint32 id)
{
    AoState& s = aoState();
    std::lock_guard g(s.lock);
    s.identities.insert(id);
}

int aoCount()
{
    AoState& s = aoState();
    std::lock_guard g(s.lock);
    return int(s.ao.size());
}

TAO::~TAO()
{
    if (m_listed) {
        AoState& s = aoState();
        std::lock_guard g(s.lock);
        s.ao.erase(m_aoEntry);
    }
}

void TAO::AfterConstruction()
{
    if (m_constructed)
        return;
    m_constructed = true;
    m_AOG = QString::number(aoIdentity::take(aoIdentity::counter()));
    if (!DisableList.load()) {
        AoState& s = aoState();
        std::lock_guard g(s.lock);
        m_aoEntry = s.ao.insert(s.ao.end(), this);
        m_listed = true;
    }
    if (!AODisableAUtoREg.load()) {
        // Registering again changes nothing: the class made last is not looked up again (a list
        // of thousands of one class would take the registry's lock and fold its name for each).
        static std::atomic<const ClassInfo*> lastRegistered {nullptr};
        const ClassInfo& c = classInfo();
        if (lastRegistered.load(std::memory_order_acquire) != &c) {
            registerClass(c);
            lastRegistered.store(&c, std::memory_order_release);
        }
    }
    AfterCreate();
}

void TAO::setAOGS(const QString& v)
{
    m_AOG = v;
    bool ok = false;
    const uint id = v.toUInt(&ok);
    if (ok)
        aoIdentity::reserve(id);
}

QString TAO::GetInfo() const
{
    return m_info.isEmpty() ? QStringLiteral("()") : m_info;
}

QString TAO::GetAOName() const
{
    return m_AOName.isEmpty() ? u'(' + ClassName() + u')' : m_AOName;
}

QString aoDefaultFile(const QString& name)
{
    const QString folder = baseFolder() + QStringLiteral("/CFG");
    QDir().mkpath(folder); // a folder that cannot be made makes the write fail later
    return folder + u'/' + name + QStringLiteral(".json");
}

bool aoHasFile(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

QString TAO::getfn() const
{
    if (!m_fn.isEmpty())
        return m_fn;
    const QString name = GetAOName();
    return aoDefaultFile(name.isEmpty() ? ClassName() : name);
}

namespace {
// The engine applies members as it reads them, so a text cut short or followed by garbage
// would be half applied before the fault shows: the whole text is read through once first.
bool wellFormedJson(const QString& text, QString* why)
{
    try {
        XJSONReader r(text);
        r.SkipValue();
        if (!r.Eof())
            throw XJSONReader::EMultipleRootNotAllowed();
        return true;
    } catch (...) {
        *why = currentExceptionText();
        return false;
    }
}
} // namespace

bool aoLoadFile(TObject& obj, const QString& path, bool logMissing)
{
    try {
        if (!QFileInfo::exists(path)) {
            if (logMissing)
                obj.vyrn().Send(QStringLiteral("AO.Load - file does not exist"), QVariant(path));
            return false;
        }
        QString text, error;
        if (!TextFile::read(path, &text, &error)) {
            obj.vyrn().error(QVariant(error));
            return false;
        }
        if (!wellFormedJson(text, &error)) {
            obj.vyrn().error(QVariant(QStringLiteral("\"%1\": %2; nothing of it was applied").arg(path, error)));
            return false;
        }
        // What xjtoObject does, keeping the reason of a failure for this object's own log.
        const std::unique_ptr<tXJOps> ops = xJson().GetOps();
        ops->NoClassType = true;
        ops->aObject = &obj;
        if (ops->LoadFromJson(&obj, text).isEmpty()) {
            obj.vyrn().error(QVariant(QStringLiteral("\"%1\": %2").arg(path, ops->LastError)));
            return false;
        }
        return true;
    } catch (...) {
        obj.vyrn().error(QVariant(currentExceptionText()));
        return false;
    }
}

bool aoSaveFile(TObject& obj, const QString& path, QString* error)
{
    QString why;
    try {
        const QString text = xj(&obj, true);
        if (TextFile::writeAtomic(path, text.toUtf8(), &why, holdsSecrets(&obj))) {
            if (QFileInfo::exists(path))
                return true;
            why = QStringLiteral("\"%1\" is not there after it was written").arg(path);
        }
    } catch (...) {
        why = currentExceptionText();
    }
    obj.vyrn().error(QVariant(why));
    if (error)
        *error = why;
    return false;
}

bool TAO::Load()
{
    return aoLoadFile(*this, getfn(), true);
}

bool TAO::Save(QString* error)
{
    return aoSaveFile(*this, getfn(), error);
}
