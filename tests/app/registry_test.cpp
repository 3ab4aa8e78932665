// Every class the program registers, walked once with every library linked in whole: each is
// made full and bare, its property names are unique along its ancestry, its stored properties
// survive a JSON round trip, and what it sends to the log never carries a secret in clear.
#include "amplifier/tzvcfg.h"
#include "core/persistence/xj.h"
#include "core/reflection/classinfo.h"
#include "core/reflection/object.h"
#include "core/reflection/registry.h"
#include "core/reflection/typeinfo.h"
#include "logging/transport/cloudlog.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/printto.h"
#include "tests/support/testhome.h"

#include <QApplication>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Deleter {
    void operator()(TObject* o) const { delete o; }
};
using Owned = std::unique_ptr<TObject, Deleter>;

QStringList concreteClasses()
{
    QStringList r;
    for (const QString& n : registeredClassNames()) {
        const ClassInfo* c = findClass(n);
        if (c && !c->isAbstract())
            r << n;
    }
    return r;
}

// A value of the property's kind that no constructor is likely to choose, derived from the
// property's position so two properties of one object differ.
TValue unusualValue(const PropInfo& p, int salt)
{
    // Colours are stored as "#RRGGBB", opaque by the file format.
    if (p.typeName() == QLatin1String("TAlphaColor"))
        return TValue(qint64(0xFF000000u | quint32(0x102030 + salt)));
    switch (p.kind()) {
    case TypeKind::Integer:
        return TValue(7000 + salt);
    case TypeKind::Int64:
        return TValue(qint64(5000000000LL) + salt);
    case TypeKind::Float:
        return TValue(1234.5 + salt);
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::WString:
    case TypeKind::UString:
        return TValue(QStringLiteral("v%1-\u00E9\"q").arg(salt));
    case TypeKind::Enumeration: {
        const EnumInfo* e = p.type ? p.type->enumInfo : nullptr;
        if (!e || e->count() < 2)
            return TValue();
        return TValue::ordinal(p.type, e->count() - 1);
    }
    default:
        return TValue();
    }
}

// Properties whose setting starts something (a server listening) rather than holding a value.
bool isAction(const ClassInfo& c, const PropInfo& p)
{
    return c.inheritsFrom(u"tXDServer") && p.name == QLatin1String("active");
}

bool isText(const PropInfo& p)
{
    switch (p.kind()) {
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::WString:
    case TypeKind::UString:
        return true;
    default:
        return false;
    }
}

class Registry : public ::testing::Test {
protected:
    // The amplifier's connection reads the process's settings and connects when it is made,
    // as in the program: to the simulator here.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
        tZVCFG& settings = createCfg();
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = sim.port();
    }
    void TearDown() override { destroyCfg(); }

    TestHome home;
    ZvSimProcess sim;
};

} // namespace

TEST_F(Registry, EveryLibraryHasRegisteredItsClasses)
{
    // One class from each library that registers any: were one library's registrations lost
    // in linking, the walks below would quietly cover less.
    for (const char* name : {"TAO", "tLogCFG", "tZVCFG", "txFS", "txDataServiceCFG", "tcUserMan"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(findClass(QString::fromLatin1(name)), nullptr);
    }
    EXPECT_GT(concreteClasses().size(), 50);
}

TEST_F(Registry, EveryConcreteClassIsMadeFullAndBare)
{
    for (const QString& name : concreteClasses()) {
        SCOPED_TRACE(name.toStdString());
        const ClassInfo& c = getClass(name);
        for (bool bare : {false, true}) {
            Owned o(c.create(bare));
            ASSERT_NE(o, nullptr) << (bare ? "bare" : "full");
            EXPECT_EQ(o->ClassName(), c.name());
        }
    }
}

TEST_F(Registry, EachPropertyNameIsListedOnceAndTheMostDerivedWins)
{
    // A class may declare a property of an ancestor's name again (a loop thread's own name
    // beside the one the thread manager gives): what is listed, written and read is then the
    // descendant's declaration, once.
    for (const QString& name : registeredClassNames()) {
        SCOPED_TRACE(name.toStdString());
        const ClassInfo& c = getClass(name);
        QSet<QString> listed;
        for (const PropInfo* p : c.properties()) {
            EXPECT_FALSE(listed.contains(p->name.toLower())) << p->name.toStdString() << " is listed twice";
            listed.insert(p->name.toLower());
        }
        QSet<QString> nearer;
        for (const ClassInfo* a = &c; a; a = a->parent()) {
            for (const PropInfo& own : a->ownProperties()) {
                if (!own.published)
                    continue;
                const QString key = own.name.toLower();
                if (!nearer.contains(key)) {
                    EXPECT_EQ(c.property(own.name), &own)
                        << own.name.toStdString() << " of " << a->name().toStdString();
                }
                nearer.insert(key);
            }
        }
    }
}

TEST_F(Registry, StoredPropertiesSurviveAJsonRoundTrip)
{
    for (const QString& name : concreteClasses()) {
        SCOPED_TRACE(name.toStdString());
        const ClassInfo& c = getClass(name);
        Owned written(c.create());
        ASSERT_NE(written, nullptr);
        QList<const PropInfo*> set;
        int salt = 0;
        for (const PropInfo* p : c.properties()) {
            if (!p->isStored() || !p->hasSetter() || !p->hasGetter() || isAction(c, *p))
                continue;
            const TValue v = unusualValue(*p, ++salt);
            // A setter may refuse or adjust a value (a range, a read-only identity); what it
            // took is what must come back.
            if (!v.isEmpty() && p->set(written.get(), v))
                set << p;
        }
        const QString json = xj(written.get(), true);
        Owned read(c.create());
        ASSERT_TRUE(xjtoObject(json, read.get(), true)) << json.toStdString();
        for (const PropInfo* p : set) {
            EXPECT_EQ(p->get(read.get()).toString(), p->get(written.get()).toString())
                << p->name.toStdString() << " in " << json.toStdString();
        }
    }
}

TEST_F(Registry, NoSecretReachesTheLogInClear)
{
    int secrets = 0;
    for (const QString& name : concreteClasses()) {
        SCOPED_TRACE(name.toStdString());
        const ClassInfo& c = getClass(name);
        Owned o(c.create());
        ASSERT_NE(o, nullptr);
        QStringList planted;
        for (const PropInfo* p : c.properties()) {
            if (!p->isSecret() || !isText(*p) || !p->hasSetter())
                continue;
            const QString secret = QStringLiteral("kx7Q-secret-%1").arg(++secrets);
            if (p->set(o.get(), TValue(secret)) && p->get(o.get()).toString() == secret)
                planted << secret;
        }
        if (planted.isEmpty())
            continue;
        const QString logged = xjLog(o.get());
        const QString sent = CloudLog::ObjectToJson(o.get(), TMemberVisibility::mvPrivate, 5);
        for (const QString& s : planted) {
            EXPECT_FALSE(logged.contains(s)) << logged.toStdString();
            EXPECT_FALSE(sent.contains(s)) << sent.toStdString();
        }
    }
    EXPECT_GT(secrets, 0) << "no class declares a secret text property: the walk checked nothing";
}

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}
