/*
 * Gives TObject its reflection class, its logger and its destruction notice. Loggers come from a
 * process-wide provider; with none set, every request gets one shared logger that discards
 * everything.
 */
#include "core/reflection/object.h"

#include "core/logger.h"
#include "core/reflection/objectgone.h"
#include "core/reflection/reflect.h"

#include <atomic>

namespace {
// Used when no provider is set, so callers log without checking for one; every call does nothing.
class SilentLogger final : public TLogger {
public:
    bool getenabled() override { return false; }
    void Send(const QVariant&, TLevel) override {}
    void Send(const QString&, const QVariant&, TLevel) override {}
    void Send(const QVariant&, const TObject*, TLevel) override {}
    void Send(const QString&, const QStringList&) override {}
    void SendBig(const QVariant&, const TObject*) override {}
    void error(const QVariant&, TLevel) override {}
    void error(const QVariant&, const TObject*, TLevel) override {}
    void error(const QString&, const QVariant&, TLevel) override {}
    void warn(const QVariant&, TLevel) override {}
    void warn(const QVariant&, const TObject*, TLevel) override {}
    void warn(const QString&, const QVariant&, TLevel) override {}
    void info(const QVariant&) override {}
};

SilentLogger& silentLogger()
{
    static SilentLogger l;
    return l;
}

// Atomic so setLogProvider on one thread and lookups on another do not race on the pointer.
std::atomic<TLogProvider*> g_provider {nullptr};
} // namespace

TLogger::~TLogger() = default;
TLogProvider::~TLogProvider() = default;

QVariant logNull()
{
    return QVariant::fromValue(nullptr);
}

void setLogProvider(TLogProvider* p)
{
    g_provider.store(p);
}

TLogProvider* logProvider()
{
    return g_provider.load();
}

TLogger& vyrnFor(const QString& className)
{
    TLogProvider* p = g_provider.load();
    return p ? p->loggerFor(className) : silentLogger();
}

TObject::~TObject()
{
    // Tells followers of this object that it is gone; this runs in the base destructor, after the
    // derived parts are already destroyed.
    objectDestroyed(this);
}

const ClassInfo& TObject::staticClass()
{
    // Built once on the first call and never freed, so the reference stays valid through process
    // shutdown.
    static const ClassInfo* ci = [] {
        auto* c = new ClassInfo(QStringLiteral("TObject"), QStringLiteral("System"), nullptr);
        c->setFactory([] { return new TObject(); });
        c->finish();
        return c;
    }();
    return *ci;
}

const ClassInfo& TObject::classInfo() const
{
    return staticClass();
}

QString TObject::ClassName() const
{
    return classInfo().name();
}

TLogger& TObject::vyrn() const
{
    TLogProvider* p = g_provider.load();
    return p ? p->loggerFor(*this) : silentLogger();
}

[[maybe_unused]] static const bool zrRegisteredTObject = registerClass(TObject::staticClass());
