#include "logging/transport/cloudlog.h"
#include "core/exceptiontext.h"

#include "core/reflection/classinfo.h"
#include "core/reflection/reflect.h"
#include "core/json/xjsonwriter.h"
#include "logging/diagnostics.h"
#include "logging/transport/proto/logwire.h"
#include "logging/transport/txcloudlogger.h"

#include <QSet>

#include <mutex>
#include <thread>

ZR_REGISTER(tLogHostCFG, "vyrn.transport")
{
    c.prop("host", &tLogHostCFG::host);
    c.prop("port", &tLogHostCFG::port);
    c.prop("service", &tLogHostCFG::service);
}

std::atomic<bool> vyrnLogMem {false};

namespace {

std::mutex g_memLock;
QStringList g_mem;

// Writes objects the way the viewer shows them; one per call, so nothing is shared between
// threads and an object met again in the same call is recognised.
class ObjectJsonWriter {
public:
    ObjectJsonWriter(XJSONWriter& w, TMemberVisibility minVisibility, int maxNesting)
        : m_w(w), m_minVisibility(minVisibility), m_maxNesting(maxNesting)
    {}

    void write(const TObject* o, int nesting)
    {
        if (m_written.contains(o)) {
            m_w.WriteString(
                QStringLiteral("(%1 @ %2)")
                    .arg(o->ClassName(), QString::number(quintptr(o), 16).toUpper().rightJustified(16, u'0')));
            return;
        }
        m_w.WriteBeginObject();
        m_w.WriteName(QStringLiteral("@Class"));
        m_w.WriteString(o->ClassName());
        m_written.insert(o);
        QSet<QString> names {QStringLiteral("@class")};
        const ClassInfo& ci = o->classInfo();
        // The registry knows no private or protected fields: below published, the listed
        // public members are what an object has besides its published properties.
        if (m_minVisibility <= TMemberVisibility::mvPublic) {
            for (const PropInfo* p : ci.publicProperties())
                member(o, *p, nesting, names);
        }
        for (const PropInfo* p : ci.properties(PropOrder::Declaration))
            member(o, *p, nesting, names);
        m_w.WriteEndObject();
    }

private:
    void member(const TObject* o, const PropInfo& p, int nesting, QSet<QString>& names)
    {
        const QString key = p.name.toLower();
        if (names.contains(key) || !p.hasGetter())
            return;
        if (p.isSecret()) {
            names.insert(key);
            m_w.WriteName(p.name);
            m_w.WriteString(u"***");
            return;
        }
        TValue v;
        try {
            v = p.get(o);
        } catch (...) {
            return; // a member that cannot be read is left out
        }
        if (p.kind() == TypeKind::Class) {
            const TObject* child = v.toObject();
            if (!child) {
                names.insert(key);
                m_w.WriteName(p.name);
                m_w.WriteString(u"(empty)");
            } else if (nesting < m_maxNesting) {
                names.insert(key);
                m_w.WriteName(p.name);
                write(child, nesting + 1);
            }
            return;
        }
        names.insert(key);
        m_w.WriteName(p.name);
        if (p.kind() == TypeKind::Set && !(p.type && p.type->enumInfo))
            m_w.WriteString(u"[???]");
        else
            m_w.WriteString(v.toString());
    }

    XJSONWriter& m_w;
    TMemberVisibility m_minVisibility;
    int m_maxNesting;
    QSet<const TObject*> m_written;
};

} // namespace

// ---- The setting ---------------------------------------------------------------------------

void tLogHostCFG::create()
{
    host = QString::fromLatin1(kDefaultHost);
    port = kDefaultPort;
    service = QString::fromLatin1(kDefaultService);
}

QString tLogHostCFG::address() const
{
    return QStringLiteral("tcp://%1:%2").arg(host).arg(port);
}

std::unique_ptr<tLogHostCFG> loadLogHostCfg()
{
    std::unique_ptr<tLogHostCFG> host(newObject<tLogHostCFG>());
    if (aoHasFile(host->getfn()))
        host->Load();
    return host;
}

// ---- The transport -------------------------------------------------------------------------

QStringList vyrnMem()
{
    std::lock_guard g(g_memLock);
    return g_mem;
}

CloudLog::CloudLog() = default;

CloudLog::~CloudLog()
{
    const std::shared_ptr<TxCloudLogger> l = logger();
    Disconnect();
    // Someone may still hold the connection: its thread stops now all the same, so nothing
    // calls back into this object once it is gone.
    if (l)
        l->shutdown();
}

std::shared_ptr<TxCloudLogger> CloudLog::logger() const
{
    std::lock_guard g(m_lock);
    return m_last.lock();
}

std::shared_ptr<TLogConnection> CloudLog::newConnection()
{
    TxCloudLoggerHooks hooks;
    hooks.defaultService = [this] { return service(); };
    hooks.infoText = [] { return LoggerInfoStr(); };
    auto* raw = newObject<TxCloudLogger>(std::move(hooks));
    // The last owner may be a command handler on the connection's own thread (it logs while
    // the connection is being replaced); that thread cannot join itself, so another one ends it.
    std::shared_ptr<TxCloudLogger> l(raw, [](TxCloudLogger* c) {
        if (c->isConnectionThread()) {
            c->shutdown();
            std::thread([c] { delete c; }).detach();
        } else {
            delete c;
        }
    });
    std::lock_guard g(m_lock);
    m_last = l;
    return l;
}

void CloudLog::deliver(TLogConnection& connection, const TLogRecord& record)
{
    connection.deliver(record);
    if (vyrnLogMem.load(std::memory_order_relaxed)) {
        std::lock_guard g(g_memLock);
        g_mem.append(record.MessageText);
    }
}

QString CloudLog::ObjectToJson(const TObject* obj, TMemberVisibility minVisibility, int maxNesting)
{
    if (!obj)
        return QString();
    QByteArray text;
    {
        XJSONWriter w(&text);
        ObjectJsonWriter(w, minVisibility, maxNesting).write(obj, 1);
        w.Close();
    }
    // The writer's output is ASCII (everything else \u-escaped).
    return QString::fromLatin1(text);
}

QByteArray CloudLog::objectData(const TObject* obj, TMemberVisibility minVisibility, int maxNesting)
{
    try {
        return logwire::zlibDeflate(ObjectToJson(obj, minVisibility, maxNesting).toUtf8());
    } catch (const std::exception&) {
        qCWarning(lcLogging, "object data of %s: %s", qPrintable(obj->ClassName()), qPrintable(currentExceptionText()));
        return QByteArray();
    }
}
