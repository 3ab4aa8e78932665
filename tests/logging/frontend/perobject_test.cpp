// Per-object loggers are numbered over the whole process, so this program makes no other.
#include "tests/logging/frontend/logfixture.h"

#include "core/reflection/reflect.h"
#include "logging/frontend/logcfg.h"

namespace {
class tPerObjA : public TObject {
    ZR_OBJECT(tPerObjA, TObject)
};
class tPerObjB : public TObject {
    ZR_OBJECT(tPerObjB, TObject)
};
class Probe : public TObject {
public:
    void onAppLog(const QVariant&, const QString&) {}
};
} // namespace

ZR_REGISTER(tPerObjA, "tests.logging")
{}
ZR_REGISTER(tPerObjB, "tests.logging")
{}

TEST_F(LogTest, PerObjectLoggersAreNumberedOverAllClasses)
{
    std::unique_ptr<tPerObjA> a1(newObject<tPerObjA>());
    std::unique_ptr<tPerObjA> a2(newObject<tPerObjA>());
    std::unique_ptr<tPerObjB> b1(newObject<tPerObjB>());
    EXPECT_FALSE(isLoo(QStringLiteral("tPerObjA")));
    addLoo(QStringLiteral("tPerObjB"));
    addLoo(QStringLiteral("tPerObjA"));
    addLoo(QStringLiteral("tPerObjA")); // duplicates are ignored
    EXPECT_TRUE(isLoo(QStringLiteral("tPerObjA")));
    EXPECT_EQ(oloCount(), 0);

    tlogtest& la1 = vyrnOf(*a1);
    tlogtest& la2 = vyrnOf(*a2);
    tlogtest& lb1 = vyrnOf(*b1);
    EXPECT_EQ(la1.OwnerClass(), QStringLiteral("tPerObjA.0"));
    EXPECT_EQ(la2.OwnerClass(), QStringLiteral("tPerObjA.1"));
    EXPECT_EQ(lb1.OwnerClass(), QStringLiteral("tPerObjB.2")) << "numbered over all classes";
    EXPECT_EQ(&a1->vyrn(), static_cast<TLogger*>(&la1)) << "the object keeps its logger";
    EXPECT_EQ(la1.ownerObject(), a1.get());
    EXPECT_EQ(oloCount(), 3);
    EXPECT_FALSE(lolLoggers().contains(&la1));

    // One class entry for the class's objects and for the logger filed under its name.
    tLogClassCFG* entry = oLog().GetClass(QStringLiteral("tPerObjA"));
    EXPECT_EQ(la1.MyCFG(), entry);
    EXPECT_EQ(la2.MyCFG(), entry);
    EXPECT_EQ(vyrnCFG(QStringLiteral("tPerObjA")).MyCFG(), entry);
    la1.setenabled(false);
    EXPECT_FALSE(la2.getenabled()) << "switching one logger switches its class";
    EXPECT_TRUE(lb1.getenabled());
    la2.setenabled(true);
    EXPECT_TRUE(la1.getenabled());

    // Records carry the numbered name.
    transport.SetLogLevel(TxLogLevel::Info);
    a2->vyrn().Send(QStringLiteral("from a2"));
    EXPECT_EQ(transport.records().last().LogClass, QStringLiteral("tPerObjA.1"));

    // The master hands its handlers to the loggers filed by name only.
    Probe probe;
    flog()->SetOnAppLog(tAppLogEvent(&probe, &Probe::onAppLog));
    EXPECT_TRUE(vyrnCFG(QStringLiteral("tPerObjA")).onAppLog().assigned());
    EXPECT_FALSE(la1.onAppLog().assigned());
    flog()->SetOnAppLog(tAppLogEvent());
}
