/*
 * Checks that the application-info object is made once, is entered in the info registry, and
 * reports the running executable's path and folder, whether it runs as root and a command line
 * that starts with the program. Its four published properties have no setter and read the same
 * values through reflection. The base folder is ZELVO_HOME when set, without trailing slashes, and
 * the executable's folder otherwise.
 */
#include "app/txappinfo.h"
#include "core/io/basefolder.h"
#include "core/reflection/classinfo.h"
#include "core/reflection/reflect.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <unistd.h>

TEST(AppInfo, EntersTheRegistryAndReadsTheProcess)
{
    txAppInfo& info = createAppInfo();
    EXPECT_EQ(&createAppInfo(), &info) << "made once";
    EXPECT_EQ(xAppInfo(), &info);
    EXPECT_TRUE(xInfo().Infos().contains(&info));

    // /proc/self/exe links to this test binary, so its target is the path the object must report.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    EXPECT_EQ(info.Process(), exe);
    EXPECT_EQ(info.Folder(), QFileInfo(exe).absolutePath() + u'/');
    EXPECT_EQ(info.RunningAsAdmin(), geteuid() == 0);
    EXPECT_TRUE(info.Params().startsWith(QCoreApplication::arguments().first())) << info.Params().toStdString();

    // Published and read-only, read through the registry like any object.
    const ClassInfo& c = txAppInfo::staticClass();
    EXPECT_TRUE(c.inheritsFrom(u"txInfo"));
    for (const char* name : {"Process", "Folder", "RunningAsAdmin", "Params"}) {
        SCOPED_TRACE(name);
        const PropInfo* p = c.property(QString::fromLatin1(name));
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->hasSetter());
    }
    // The lower-case "folder" still finds Folder, so the lookup ignores case.
    EXPECT_EQ(c.property(u"folder")->get(&info).toString(), info.Folder());
    EXPECT_EQ(c.property(u"RunningAsAdmin")->get(&info).toBool(), geteuid() == 0);
}

TEST(BaseFolder, ExecutableFolderOrZelvoHome)
{
    const QString exeFolder = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
    EXPECT_EQ(executableFolder(), exeFolder);
    {
        // While the TestHome lives, baseFolder answers its path.
        TestHome home;
        EXPECT_EQ(baseFolder(), home.path());
        // Two trailing slashes in the variable still give the bare path.
        qputenv("ZELVO_HOME", (home.path() + QStringLiteral("//")).toUtf8());
        EXPECT_EQ(baseFolder(), home.path()) << "no trailing slash";
    }
    qunsetenv("ZELVO_HOME");
    EXPECT_EQ(baseFolder(), exeFolder);
    // Asked again after the environment changed, the executable's folder is unchanged.
    EXPECT_EQ(executableFolder(), exeFolder) << "taken once";
}
