// Editing values in the inspector with real mouse and key events (offscreen): a cell that is only
// visited and left keeps its value byte for byte and sees no setter call, whatever the way in and
// out; a change lands once; a value the member cannot hold is refused and changes nothing. Also
// the info style's pictures with a two-line value and nested rows.
#include "ui/inspector/txix.h"
#include "ui/inspector/valuetext.h"

#include "core/tdatetime.h"
#include "tests/support/pictures.h"
#include "tests/support/recordinglog.h"
#include "tests/ui/inspector/ixfixtures.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

// One property of each kind the faults were seen with, each written only through a setter that
// counts its calls.
class tIxVisit : public TObject {
    ZR_OBJECT(tIxVisit, TObject)
public:
#define IX_VISIT_PROP(Type, Name, Init)                                                                                \
    Type m_##Name = Init;                                                                                              \
    Type get##Name() const                                                                                             \
    {                                                                                                                  \
        return m_##Name;                                                                                               \
    }                                                                                                                  \
    void set##Name(Type v)                                                                                             \
    {                                                                                                                  \
        m_##Name = v;                                                                                                  \
        ++writes[#Name];                                                                                               \
    }
    IX_VISIT_PROP(QString, secret, QStringLiteral("s3cr3t-PIN"))
    IX_VISIT_PROP(QString, essay, QString(40000, u'x'))
    IX_VISIT_PROP(double, ratio, 1.0 / 3.0)
    IX_VISIT_PROP(int, count, 7)
    IX_VISIT_PROP(TAlphaColor, colour, TAlphaColor(0xFF00FF00))
    IX_VISIT_PROP(QString, markup, QStringLiteral("x < y"))
    IX_VISIT_PROP(QString, lines, QStringLiteral("first line\r\nsecond line"))
    IX_VISIT_PROP(TDateTime, when, TDateTime(46000.5))
    IX_VISIT_PROP(float, gain, 0.5f)
    IX_VISIT_PROP(QString, title, QStringLiteral("short"))
#undef IX_VISIT_PROP
    std::map<QString, int> writes;

    // Every value as bytes, to compare before and after.
    QByteArray bytes() const
    {
        QByteArray b;
        for (const QString& s : {m_secret, m_essay, m_markup, m_lines, m_title})
            b += s.toUtf8() + '\0';
        b += QByteArray::number(m_ratio, 'g', 17) + '\0' + QByteArray::number(m_count) + '\0' +
            QByteArray::number(m_colour.value) + '\0' + QByteArray::number(m_when.value, 'g', 17) + '\0' +
            QByteArray::number(m_gain, 'g', 9);
        return b;
    }
    int totalWrites() const
    {
        int n = 0;
        for (const auto& [name, count] : writes)
            n += count;
        return n;
    }
};

ZR_REGISTER(tIxVisit, "ixtest")
{
    c.prop("secret", &tIxVisit::getsecret, &tIxVisit::setsecret).secret();
    c.prop("essay", &tIxVisit::getessay, &tIxVisit::setessay);
    c.prop("ratio", &tIxVisit::getratio, &tIxVisit::setratio);
    c.prop("count", &tIxVisit::getcount, &tIxVisit::setcount);
    c.prop("colour", &tIxVisit::getcolour, &tIxVisit::setcolour);
    c.prop("markup", &tIxVisit::getmarkup, &tIxVisit::setmarkup);
    c.prop("lines", &tIxVisit::getlines, &tIxVisit::setlines);
    c.prop("when", &tIxVisit::getwhen, &tIxVisit::setwhen);
    c.prop("gain", &tIxVisit::getgain, &tIxVisit::setgain);
    c.prop("title", &tIxVisit::gettitle, &tIxVisit::settitle);
}

namespace {

class TxixEditing : public ::testing::Test {
public: // the table rows below act on the fixture
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        window.resize(700, 500);
        other = new QLineEdit(&window);
        ix = new txix(&window);
        ix->DisableTestSizing = true;
        ix->move(0, 30);
        ix->resize(700, 440);
        ix->onEditing = txixEditEvent(this, &TxixEditing::editing);
        ix->SetIXType(txixType::ixEdit);
        ix->APplyDefaultStyle();
        ix->setaObject(&o);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { setLogProvider(m_old); }
    void editing(const TValue& v) { told << v.toString(); }

    QModelIndex at(const QString& row, int column) { return ix->items().indexOf(ix->tree().findRow(row), column); }
    QPoint centre(const QString& row, int column) { return ix->visualRect(at(row, column)).center(); }
    QWidget* openEditor() { return ix->Editor && ix->Editor->isVisible() ? ix->Editor.data() : nullptr; }
    void settle()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Opens the value's editor by a click, or by moving there with the arrow keys and the edit key
    // (moving alone must open nothing).
    QWidget* visit(const QString& row, bool byKeyboard)
    {
        if (!byKeyboard) {
            QTest::mouseClick(ix->viewport(), Qt::LeftButton, {}, centre(row, 1));
            settle();
            return openEditor();
        }
        ix->setFocus();
        ix->setCurrentIndex(ix->items().index(0, 1));
        settle();
        for (int step = 0; step < ix->items().rowCount() && ix->currentIndex().row() != at(row, 1).row(); ++step) {
            QTest::keyClick(ix, Qt::Key_Down);
            settle();
            EXPECT_EQ(openEditor(), nullptr) << "moving over a row opens no editor";
        }
        QTest::keyClick(ix, Qt::Key_F2);
        settle();
        return openEditor();
    }
    void closeAnyEditor()
    {
        for (int i = 0; i < 5 && openEditor(); ++i) {
            QTest::keyClick(openEditor(), Qt::Key_Escape);
            settle();
        }
    }

    RecordingLog log;
    tIxVisit o;
    QWidget window;
    QLineEdit* other = nullptr;
    txix* ix = nullptr;
    QStringList told;

private:
    TLogProvider* m_old = nullptr;
};

} // namespace

TEST_F(TxixEditing, VisitingAndLeavingACellWritesNothing)
{
    const QByteArray before = o.bytes();
    const QStringList rows = {"secret", "essay", "ratio", "count", "colour", "markup", "lines", "when"};
    struct Leave {
        const char* name;
        std::function<void(TxixEditing&, QWidget* editor)> act;
    };
    const std::vector<Leave> leaves = {
        {"click on another row's name",
         [](TxixEditing& t, QWidget*) {
             QTest::mouseClick(t.ix->viewport(), Qt::LeftButton, {}, t.centre("count", 0));
         }},
        {"Tab", [](TxixEditing&, QWidget* editor) { QTest::keyClick(editor, Qt::Key_Tab); }},
        {"focus leaves the inspector", [](TxixEditing& t, QWidget*) { t.other->setFocus(); }},
        {"Escape", [](TxixEditing&, QWidget* editor) { QTest::keyClick(editor, Qt::Key_Escape); }},
    };
    for (const QString& row : rows)
        for (bool byKeyboard : {false, true})
            for (const Leave& leave : leaves) {
                SCOPED_TRACE(row.toStdString() + (byKeyboard ? ", by keyboard, " : ", by click, ") + leave.name);
                QWidget* editor = visit(row, byKeyboard);
                ASSERT_NE(editor, nullptr);
                editor->setFocus();
                settle();
                leave.act(*this, editor);
                settle();
                closeAnyEditor();
                EXPECT_EQ(o.totalWrites(), 0);
                EXPECT_TRUE(o.bytes() == before);
                EXPECT_TRUE(told.isEmpty()) << told.join(u',').left(200).toStdString();
            }
    EXPECT_EQ(ix->tree().findRow("secret")->textAt(1), maskedText());
    EXPECT_EQ(ix->tree().findRow("colour")->textAt(1), "#FF00FF00");
}

TEST_F(TxixEditing, AChangeLandsOnce)
{
    struct Row {
        const char* row;
        QString typed; // replaces the editor's text
        std::function<bool(const tIxVisit&)> stored;
    };
    const std::vector<Row> rows = {
        {"secret", "9999", [](const tIxVisit& v) { return v.m_secret == "9999"; }},
        {"essay", QString(40001, u'y'), [](const tIxVisit& v) { return v.m_essay == QString(40001, u'y'); }},
        {"ratio", "0.25", [](const tIxVisit& v) { return v.m_ratio == 0.25; }},
        {"count", "-2147483648", [](const tIxVisit& v) { return v.m_count == INT32_MIN; }},
        {"colour", "#FF0000", [](const tIxVisit& v) { return v.m_colour.value == 0xFFFF0000u; }},
        {"colour", "#FF123456", [](const tIxVisit& v) { return v.m_colour.value == 0xFF123456u; }},
        {"colour", "4294901760", [](const tIxVisit& v) { return v.m_colour.value == 0xFFFF0000u; }},
        {"markup", "a<b>c</b>", [](const tIxVisit& v) { return v.m_markup == "a<b>c</b>"; }},
        {"title", QString(40000, u'z'), [](const tIxVisit& v) { return v.m_title == QString(40000, u'z'); }},
        {"gain", "-3.4e38", [](const tIxVisit& v) { return v.m_gain == -3.4e38f; }},
        {"lines", "one\ntwo\nthree", [](const tIxVisit& v) { return v.m_lines == "one\r\ntwo\r\nthree"; }},
        {"when", "9999-12-31 23:59:59",
         [](const tIxVisit& v) {
             return fromTDateTime(v.m_when) == QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59));
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.row) + " <- " + r.typed.left(20).toStdString());
        o.writes.clear();
        told.clear();
        QWidget* editor = visit(r.row, false);
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        const bool singleLine = qobject_cast<QLineEdit*>(editor);
        if (auto* le = qobject_cast<QLineEdit*>(editor)) {
            le->selectAll();
            if (r.typed.size() > 200)
                le->insert(r.typed); // what a paste does
            else
                QTest::keyClicks(le, r.typed);
            QTest::keyClick(le, Qt::Key_Return);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
            memo->selectAll();
            memo->insertPlainText(r.typed); // what typing or pasting leaves; Return would add a line
            other->setFocus();
        }
        settle();
        closeAnyEditor();
        EXPECT_TRUE(r.stored(o));
        EXPECT_EQ(told.size(), singleLine ? 1 : 0) << "a confirmed change is told once";
        EXPECT_EQ(o.writes[r.row], 1);
        EXPECT_EQ(o.totalWrites(), 1);
    }
    EXPECT_EQ(ix->tree().findRow("colour")->textAt(1), "#FFFF0000");
    EXPECT_FALSE(log.errors().join(u'\n').contains("9999")) << "a secret never reaches the log";
}

TEST_F(TxixEditing, ValuesTheMemberCannotHoldAreRefused)
{
    struct Row {
        const char* name;
        const char* row;
        QString typed;
    };
    const std::vector<Row> rows = {
        {"2^31 into a 32-bit integer", "count", "2147483648"},
        {"2^32 into a 32-bit integer", "count", "4294967296"},
        {"99999999999 into a 32-bit integer", "count", "99999999999"},
        {"99999999999 into a colour", "colour", "99999999999"},
        {"2^32 into a colour", "colour", "4294967296"},
        {"not a hexadecimal colour", "colour", "#GG0000"},
        {"a colour of seven digits", "colour", "#1234567"},
        {"a negative colour", "colour", "-1"},
        {"a text into a number", "ratio", "third"},
        {"nan into a number", "ratio", "nan"},
        {"inf into a number", "ratio", "inf"},
        {"-inf into a number", "ratio", "-INF"},
        {"1e39 into a single-precision number", "gain", "1e39"},
        {"a colour with alpha, which a save drops", "colour", "#80123456"},
        {"a colour with alpha in decimal", "colour", "2148676694"},
    };
    const QByteArray before = o.bytes();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int errors = int(log.errors().size());
        auto* editor = qobject_cast<QLineEdit*>(visit(r.row, false));
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, r.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
        EXPECT_EQ(o.totalWrites(), 0);
        EXPECT_TRUE(o.bytes() == before);
        ASSERT_GT(log.errors().size(), errors);
        EXPECT_TRUE(log.errors().last().contains(QStringLiteral("edit refused ") + r.row))
            << log.errors().last().toStdString();
    }
    // A date-time beyond 9999-12-31 cannot be typed at all, nor set through the setter's route.
    const PropInfo* when = o.classInfo().property(QStringLiteral("when"));
    for (double bad : {std::nan(""), 1e300, 2958466.0, -693594.5}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(when->set(&o, TValue(bad).withType(when->type)));
        TValue v;
        EXPECT_FALSE(textToValue(*when, QStringLiteral("10000-01-01 00:00:00"), &v));
    }
    EXPECT_TRUE(o.bytes() == before);
}

TEST_F(TxixEditing, CellTextsAreShownAsTheTextsTheyAre)
{
    o.m_markup = QStringLiteral("a<b>c</b> & x < y");
    ix->setaObject(&o);
    settle();
    EXPECT_EQ(ix->items().data(at("markup", 1), Qt::DisplayRole).toString(), "a<b>c</b> & x < y");
    EXPECT_EQ(ix->items().data(at("colour", 1), Qt::DisplayRole).toString(), "#FF00FF00");
    // The mark-up the tree builds itself stays mark-up: a list's add link keeps its indent.
    tIxOuter lists;
    fillRecs(lists.recs, 3);
    ix->tree().ListAddCol = 1;
    ix->tree().ListWidth = 20;
    ix->setaObject(&lists);
    settle();
    const QString pad(20 - 3 - 7, u' '); // ListWidth less "Add" and "3 items"
    EXPECT_EQ(ix->items().data(at("recs", 1), Qt::DisplayRole).toString(), "3 items" + pad + "Add");
}

// The version window's style: a two-line value takes two lines, nested rows step in by level.
class tIxInfoInner : public TObject {
    ZR_OBJECT(tIxInfoInner, TObject)
public:
    QString Build = QStringLiteral("2026.12.13");
    QString Notes = QStringLiteral("first line of the notes\r\nsecond line of the notes");
};

ZR_REGISTER(tIxInfoInner, "ixtest")
{
    c.prop("Build", &tIxInfoInner::Build);
    c.prop("Notes", &tIxInfoInner::Notes);
}

class tIxInfo : public TObject {
    ZR_OBJECT(tIxInfo, TObject)
public:
    QString Name = QStringLiteral("Zelvo Remote");
    QString Status = QStringLiteral("up to date\r\nchecked at 10:00");
    tIxInfoInner Version;
};

ZR_REGISTER(tIxInfo, "ixtest")
{
    c.prop("Name", &tIxInfo::Name);
    c.prop("Status", &tIxInfo::Status);
    c.prop("Version", &tIxInfo::Version);
}

TEST_F(TxixEditing, InfoStyleRowsGrowToTheirLinesAndStepInByLevel)
{
    tIxInfo info;
    ix->SetIXType(txixType::ixInfo);
    ix->APplyDefaultStyle();
    ix->setaObject(&info);
    ix->FullExpand();
    settle();
    const QImage picture = renderWidget(*ix);
    savePicture(picture, "info-two-lines-nested");
    const int oneLine = ix->visualRect(at("Name", 1)).height();
    const int twoLines = ix->visualRect(at("Status", 1)).height();
    EXPECT_GE(twoLines, oneLine + QFontMetrics(ix->font()).height() - 1);
    const QRect nested = ix->visualRect(at("Version/Build", 0));
    const QRect top = ix->visualRect(at("Version", 0));
    EXPECT_GE(nested.left() - top.left(), txix::kInfoLevelIndent);
    EXPECT_GE(ix->visualRect(at("Version/Notes", 1)).height(), twoLines);
    // Both lines are drawn: dark pixels in the upper and in the lower half of the cell.
    auto inked = [&](const QRect& cellArea) {
        const QRect r = QRect(ix->viewport()->mapTo(ix, cellArea.topLeft()), cellArea.size()) & picture.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(picture.pixel(x, y)) < 128)
                    return true;
        return false;
    };
    const QRect status = ix->visualRect(at("Status", 1));
    EXPECT_TRUE(inked(QRect(status.left(), status.top(), status.width(), status.height() / 2)));
    EXPECT_TRUE(inked(QRect(status.left(), status.center().y(), status.width(), status.height() / 2)));
}

TEST_F(TxixEditing, ACancelledEditReachesNoListener)
{
    const QByteArray before = o.bytes();
    struct Row {
        const char* row;
        const char* typed;
    };
    for (const Row& r : std::vector<Row> {{"secret", "1234"}, {"count", "99"}, {"title", "typed, then cancelled"}}) {
        SCOPED_TRACE(r.row);
        auto* editor = qobject_cast<QLineEdit*>(visit(r.row, false));
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, r.typed);
        QTest::keyClick(editor, Qt::Key_Escape);
        settle();
        EXPECT_EQ(openEditor(), nullptr);
        EXPECT_TRUE(told.isEmpty()) << told.join(u',').toStdString();
        EXPECT_EQ(o.totalWrites(), 0);
    }
    EXPECT_TRUE(o.bytes() == before);
    for (const LogCall& c : log.calls())
        EXPECT_FALSE(c.value.toString().contains("1234") || c.value.toStringList().join(u',').contains("1234"))
            << "a cancelled PIN reaches no record: " << c.name.toStdString();
}

TEST_F(TxixEditing, EditorsKeepWhatWasNotEdited)
{
    // A date-time with milliseconds, and a text whose first line holds no-break spaces.
    o.m_when = toTDateTime(QDateTime(QDate(2026, 5, 1), QTime(10, 20, 30, 456)));
    o.m_lines = QStringLiteral("first\u00A0line\u00A0kept\r\nsecond line");
    ix->setaObject(&o);
    settle();
    struct Row {
        const char* name;
        const char* row;
        std::function<void(QWidget* editor)> edit;
        std::function<bool(const tIxVisit&)> stored;
    };
    const std::vector<Row> rows = {
        {"the year changed keeps the milliseconds", "when",
         [](QWidget* e) {
             auto* le = qobject_cast<QLineEdit*>(e);
             EXPECT_EQ(le->text(), "2026-05-01 10:20:30.456");
             le->setSelection(0, 4);
             QTest::keyClicks(le, "2027");
             QTest::keyClick(le, Qt::Key_Return);
         },
         [](const tIxVisit& v) {
             return fromTDateTime(v.m_when) == QDateTime(QDate(2027, 5, 1), QTime(10, 20, 30, 456));
         }},
        {"the first day of the calendar", "when",
         [](QWidget* e) {
             auto* le = qobject_cast<QLineEdit*>(e);
             le->selectAll();
             QTest::keyClicks(le, "0001-01-01 00:00:00");
             QTest::keyClick(le, Qt::Key_Return);
         },
         [](const tIxVisit& v) { return fromTDateTime(v.m_when) == QDateTime(QDate(1, 1, 1), QTime(0, 0)); }},
        {"the last millisecond of the calendar", "when",
         [](QWidget* e) {
             auto* le = qobject_cast<QLineEdit*>(e);
             le->selectAll();
             QTest::keyClicks(le, "9999-12-31 23:59:59.999");
             QTest::keyClick(le, Qt::Key_Return);
         },
         [](const tIxVisit& v) {
             return fromTDateTime(v.m_when) == QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
         }},
        {"a line added below keeps the no-break spaces above", "lines",
         [this](QWidget* e) {
             auto* memo = qobject_cast<QPlainTextEdit*>(e);
             memo->moveCursor(QTextCursor::End);
             QTest::keyClicks(memo, "!");
             other->setFocus();
         },
         [](const tIxVisit& v) { return v.m_lines == QStringLiteral("first\u00A0line\u00A0kept\r\nsecond line!"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        o.writes.clear();
        QWidget* editor = visit(r.row, false);
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        r.edit(editor);
        settle();
        closeAnyEditor();
        EXPECT_EQ(o.writes[r.row], 1);
        EXPECT_TRUE(r.stored(o)) << fromTDateTime(o.m_when).toString(Qt::ISODateWithMs).toStdString() << " / "
                                 << o.m_lines.toStdString();
    }
}

TEST_F(TxixEditing, AValueCutAtTheWindowEdgeEndsWithAnEllipsis)
{
    // The inspector's columns run past the window, as the settings window's long inputs do.
    // A list of lines, as the settings' inputs are.
    o.m_title =
        QStringLiteral("XLR 1\r\nXLR 2\r\nAnalog 1\r\nAnalog 2\r\nBNC\r\nCoaxial\r\nOptical 1\r\nOptical 2\r\nUSB\r\n"
                       "Network\r\nBluetooth\r\nPhono\r\nLine 1\r\nLine 2\r\nLine 3\r\nHDMI ARC");
    ix->resize(1600, 440);
    ix->setColumnWidth(1, 1400);
    ix->setaObject(&o);
    settle();
    const QImage picture = renderWidget(window);
    savePicture(picture, "value-cut-at-the-window-edge");
    const QRect cell = ix->visualRect(at("title", 1));
    const QRect band(ix->viewport()->mapTo(&window, cell.topLeft()), cell.size());
    const int right = rightmostInk(picture, band);
    ASSERT_GT(right, band.left());
    EXPECT_LT(right, picture.width() - 2) << "the text runs into the window's edge";
    EXPECT_TRUE(endsWithEllipsis(picture, band));
}
