/*
 * Checks the command-line parser and what the application manager does with its result. Each row
 * of the table parses a word list, lists the properties that differ from a fresh object, then
 * builds a manager over it to check the start-up pause, the rejoined parameters, the log lines and
 * the warnings. The other tests check that words are joined with single blanks and no quotes, that
 * the pause really waits, and that every property keeps its help and value attributes.
 */
#include "app/txappman.h"
#include "app/txparams.h"
#include "core/reflection/classinfo.h"
#include "core/reflection/reflect.h"
#include "tests/app/capturelog.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>

namespace {
// The published properties that differ from a fresh object's, as "name=value" in declaration
// order: what a command line changed.
QString changed(const txParams& p)
{
    // Compared with a fresh object, a value parsed equal to the default does not show:
    // "--silent=0" in the case-insensitive row leaves Silent out of the expected text.
    std::unique_ptr<txParams> fresh(newObject<txParams>());
    QStringList out;
    // Declaration order fixes the order of the expected text, e.g. "Command=sleep sleepms=20
    // Silent=True".
    for (const PropInfo* prop : p.classInfo().properties(PropOrder::Declaration)) {
        const QString v = prop->get(&p).toString();
        if (v != prop->get(fresh.get()).toString())
            out << prop->name + u'=' + v;
    }
    return out.join(u' ');
}
} // namespace

// Each command line is parsed, the start-up pause checked against it, and its parameters
// joined again for a restart.
TEST(CommandLine, Cases)
{
    struct Row {
        const char* name;
        QStringList args;
        QString expected; // the properties it changed
        bool sleeps; // CheckSleep's result
        QString sleepLine; // the "Sleeping for" line, when one is due
        // For example the unknown-switches row logs 3, for --bogus=1, -x and the bare --, while
        // --Silent is taken as a flag; the no-fit row logs 4, one per word.
        int warnings; // ignored words and values, each logged once
    };
    const std::vector<Row> rows = {
        {"no parameters", {}, "", false, "", 0},
        {"sleep with sleepms", {"sleep", "--sleepms=1000"}, "Command=sleep sleepms=1000", true, "Sleeping for 1000", 0},
        {"command in another case does not pause",
         {"Sleep", "--sleepms=1000"},
         "Command=Sleep sleepms=1000",
         false,
         "",
         0},
        {"sleep without sleepms pauses 0 ms", {"sleep"}, "Command=sleep", true, "Sleeping for 0", 0},
        {"negative sleepms does not pause", {"sleep", "--sleepms=-5"}, "Command=sleep sleepms=-5", false, "", 1},
        {"unknown switches are skipped",
         {"sleep", "--bogus=1", "--sleepms=20", "-x", "--Silent", "--"},
         "Command=sleep sleepms=20 Silent=True",
         true,
         "Sleeping for 20",
         3},
        {"restart switches without hyphens",
         {"sleep", "--sleepms=10", "nosplash=1", "noHide=1"},
         "Command=sleep sleepms=10 noSplash=True noHide=True",
         true,
         "Sleeping for 10",
         0},
        {"names without regard to case, flag values",
         {"--SLEEPMS=7", "--silent=0", "--Show=TRUE", "--NOSPLASH", "--folder=/opt/z v", "--noHide=1"},
         "sleepms=7 folder=/opt/z v noSplash=True noHide=True show=True",
         false,
         "",
         0},
        {"values that do not fit are skipped",
         {"--sleepms=abc", "--Silent=maybe", "--folder", "--sleepms="},
         "",
         false,
         "",
         4},
        {"only the first word is the command", {"run", "sleep"}, "Command=run", false, "", 1},
        {"a switch may name the command",
         {"--command=sleep", "--sleepms=1"},
         "Command=sleep sleepms=1",
         true,
         "Sleeping for 1",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CaptureLog log;
        std::unique_ptr<txParams> p(newObject<txParams>());
        p->Parse(row.args);
        EXPECT_EQ(changed(*p), row.expected);

        std::unique_ptr<txAppMan> app(newObject<txAppMan>(p.get()));
        // The manager's construction logs the parsed command, an empty one included.
        EXPECT_TRUE(log.has(QStringLiteral("Appman = ") + p->Command));
        EXPECT_EQ(app->CheckSleep(), row.sleeps);
        // Exactly one "Sleeping for" line when a pause is due, none otherwise: "Sleep" sets
        // Command but gives no pause and no line, and a negative sleepms gives neither.
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Sleeping for")), row.sleepLine.isEmpty() ? 0 : 1);
        if (!row.sleepLine.isEmpty()) {
            EXPECT_TRUE(log.has(row.sleepLine));
        }
        // Params joins the raw words as given, not the parsed properties, so "nosplash=1" comes
        // back as written.
        EXPECT_EQ(app->Params(), row.args.join(u' '));
        EXPECT_TRUE(log.has(QStringLiteral("Paramcount = %1").arg(row.args.size())));
        EXPECT_EQ(log.countStartingWith(QStringLiteral("warn: ")), row.warnings)
            << log.lines().join(u'\n').toStdString();
    }
}

TEST(CommandLine, ParamsJoinWithoutQuotes)
{
    CaptureLog log;
    std::unique_ptr<txParams> p(newObject<txParams>());
    p->Parse({"a", "b c", "d"});
    std::unique_ptr<txAppMan> app(newObject<txAppMan>(p.get()));
    EXPECT_EQ(app->Params(), QStringLiteral("a b c d"));
    // Each word is logged with its position from 1, and "b c" stays one word.
    const QStringList expected = {"Paramcount = 3", "a = 1", "b c = 2", "d = 3", "Params result = a b c d"};
    QStringList lines = log.lines();
    // Drops the lines logged before the parameter count, such as the "Appman = " line, so the
    // comparison starts at the count.
    lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), QStringLiteral("Paramcount = 3")));
    EXPECT_EQ(lines, expected);
}

TEST(CommandLine, SleepPausesAndLogs)
{
    CaptureLog log;
    std::unique_ptr<txParams> p(newObject<txParams>());
    p->Parse({"sleep", "--sleepms=300"});
    std::unique_ptr<txAppMan> app(newObject<txAppMan>(p.get()));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(app->CheckSleep());
    // A millisecond's slack below 300 allows for the timer's whole-millisecond readings.
    EXPECT_GE(t.elapsed(), 299);
    EXPECT_TRUE(log.has(QStringLiteral("Sleeping for 300")));
}

TEST(CommandLine, HelpTextsAreKept)
{
    const ClassInfo& c = txParams::staticClass();
    struct Row {
        const char* name;
        QStringList attributes;
    };
    const std::vector<Row> rows = {
        {"Command", {"help=Command action.", "value=command-action"}},
        {"sleepms", {"help=sleep time", "value=ms"}},
        {"folder", {"help=Define local install folder."}},
        {"Silent", {"help=Silent mode."}},
        {"noSplash", {"help=No splash screen"}},
        {"noHide", {"help=No Hide"}},
        {"show", {"help=Show apps on start"}},
    };
    // The count check makes a property added without a row here fail the test.
    ASSERT_EQ(c.properties().size(), qsizetype(rows.size()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PropInfo* p = c.property(QString::fromLatin1(row.name));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, QString::fromLatin1(row.name));
        EXPECT_EQ(p->attributes, row.attributes);
    }
}
