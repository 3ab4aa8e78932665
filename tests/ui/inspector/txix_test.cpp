// The inspector widget offscreen: editing in place with the editor of each kind, commit and
// cancel with their events, the info style that opens nothing, the menu, auto-height, and
// pictures of the styles with probes on their colours.
#include "ui/inspector/txix.h"
#include "ui/inspector/txixheader.h"
#include "ui/inspector/valuetext.h"
#include "ui/controls/txfont.h"
#include "services/client/icons/txicons.h"

#include "core/tdatetime.h"
#include "tests/support/pictures.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"
#include "tests/ui/inspector/ixfixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

// Widget tests need a QApplication rather than only a core application, so the returned object is
// a QApplication built from the given arguments.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// Counts commit, cancel and value-change events and logs every event in call order, so tests check
// sequence as well as number.
struct Events {
    int finished = 0, cancelled = 0, changed = 0;
    QStringList log;
    void finish(TObject*)
    {
        ++finished;
        log << "finish";
    }
    void cancel(TObject*)
    {
        ++cancelled;
        log << "cancel";
    }
    void change(TObject*, txixNode*)
    {
        ++changed;
        log << "changed";
    }
    // Entries name a row by its column-0 text and an object by its class name, or none for null.
    void activeNode(TObject*, txixNode* n) { log << (n ? "node " + n->textAt(0) : QStringLiteral("node none")); }
    void activeObject(TObject*, TObject* o) { log << (o ? "object " + o->ClassName() : QStringLiteral("object none")); }
};

class TxixTest : public ::testing::Test {
protected:
    // The recording log is installed before the inspector is made, so whatever it logs while being
    // constructed is recorded.
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        ix = std::make_unique<txix>();
        ix->DisableTestSizing = true; // a 10000 x 10000 window is no picture to save
        // The handlers point at the fixture's Events member, which outlives ix because TearDown
        // resets ix first.
        ix->onFinishEditing = TNotifyEvent(&ev, &Events::finish);
        ix->onCancelEditing = TNotifyEvent(&ev, &Events::cancel);
        ix->tree().onValChanged = txixValChangedEvent(&ev, &Events::change);
        // A fixed size keeps cell rectangles and pictures the same in every test.
        ix->resize(500, 400);
    }
    void TearDown() override
    {
        // The inspector goes before the provider is restored, so what it logs while being
        // destroyed still reaches the recording log.
        ix.reset();
        setLogProvider(m_old);
    }
    // Type first, then that type's default style, then the object. Waiting for exposure makes
    // visualRect and clicks use real geometry. An ASSERT here ends only this helper, not the
    // calling test.
    void show(TObject* o, txixType type)
    {
        ix->SetIXType(type);
        ix->APplyDefaultStyle();
        ix->setaObject(o);
        ix->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ix.get()));
    }
    // Viewport rectangle of a row's cell, found by its slash path; a missing row is reported with
    // its path.
    QRect cell(const QString& path, int column)
    {
        txixNode* n = ix->tree().findRow(path);
        EXPECT_NE(n, nullptr) << path.toStdString();
        return ix->visualRect(ix->items().indexOf(n, column));
    }
    // Editors queued for deletion are deleted first and Editor is cleared, so a pointer left from
    // an earlier edit is never returned. After the click and event processing, only a visible
    // editor counts; otherwise the result is null.
    QWidget* clickValue(const QString& path)
    {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ix->Editor = nullptr;
        QTest::mouseClick(ix->viewport(), Qt::LeftButton, {}, cell(path, 1).center());
        QApplication::processEvents();
        return ix->Editor && ix->Editor->isVisible() ? ix->Editor.data() : nullptr;
    }
    // The same substring search over recorded calls as in the tree tests.
    bool loggedText(const QString& s)
    {
        for (const LogCall& c : log.calls())
            if (c.value.toString().contains(s) || c.name.contains(s))
                return true;
        return false;
    }

    RecordingLog log;
    Events ev;
    std::unique_ptr<txix> ix;

private:
    TLogProvider* m_old = nullptr;
};

} // namespace

TEST_F(TxixTest, EditPortCommitsOnceThroughTheSetter)
{
    tIxCfg cfg;
    ix->ap(QStringLiteral("AOG"));
    show(&cfg, txixType::ixEdit);
    auto* editor = qobject_cast<QLineEdit*>(clickValue("port"));
    ASSERT_NE(editor, nullptr);
    // Selecting all makes the typed text replace 50001 instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("50002"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    // The repaint reads the port row's text again. A shown text that differs from the last one
    // fires onValChanged, which is why changed follows finish in the log.
    ix->viewport()->repaint();
    EXPECT_EQ(cfg.getPort(), 50002);
    // portWrites counts setter calls, so Return commits exactly once.
    EXPECT_EQ(cfg.portWrites, 1);
    EXPECT_EQ(ev.finished, 1);
    EXPECT_EQ(ev.changed, 1);
    EXPECT_EQ(ev.log, (QStringList {"finish", "changed"}));
    EXPECT_EQ(ix->tree().findRow("port")->textAt(1), "50002");
}

TEST_F(TxixTest, EscapeCancelsAndRefusedTextChangesNothing)
{
    tIxCfg cfg;
    show(&cfg, txixType::ixEdit);
    auto* editor = qobject_cast<QLineEdit*>(clickValue("port"));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("7"));
    // Escape discards the typed 7, tells only onCancelEditing and leaves no active node.
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(cfg.getPort(), 50001);
    EXPECT_EQ(ev.cancelled, 1);
    EXPECT_EQ(ev.finished, 0);
    EXPECT_EQ(ix->getActiveNode(), nullptr);

    editor = qobject_cast<QLineEdit*>(clickValue("PollMS"));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // Text that is no number is refused on Return: PollMS keeps 500 and an error is logged.
    QTest::keyClicks(editor, QStringLiteral("fast"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(cfg.PollMS, 500);
    EXPECT_FALSE(log.errors().isEmpty());
}

TEST_F(TxixTest, WhichCellsOpenAnEditor)
{
    tIxOuter o;
    fillRecs(o.recs, 1);
    show(&o, txixType::ixEdit);
    txixTree& t = ix->tree();
    struct Case {
        const char* name;
        txixNode* node;
        int column;
        bool open;
    };
    // Only a value with a setter, a nested value and an element's name open an editor. Names of
    // properties, values without a setter, list rows, element values and object rows do not.
    const std::vector<Case> cases = {
        {"value with a setter", t.findRow("text"), 1, true},
        {"value without a setter", t.findRow("none"), 1, false},
        {"name column", t.findRow("text"), 0, false},
        {"list row", t.findRow("recs"), 1, false},
        {"element row value", t.findRow("recs")->children[0].get(), 1, false},
        {"element row name", t.findRow("recs")->children[0].get(), 0, true},
        {"nested object row", t.findRow("Sub"), 1, false},
        {"nested value", t.findRow("Sub/level"), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ix->mayOpen(c.node, c.column), c.open);
    }
    // Renaming an element depends on AllowGenericRename, and the info type opens nothing at all.
    ix->tree().AllowGenericRename = false;
    EXPECT_FALSE(ix->mayOpen(t.findRow("recs")->children[0].get(), 0));
    ix->SetIXType(txixType::ixInfo);
    EXPECT_FALSE(ix->mayOpen(t.findRow("text"), 1));
}

TEST_F(TxixTest, InfoStyleOpensNoEditor)
{
    tIxCfg cfg;
    show(&cfg, txixType::ixInfo);
    // Neither a click nor a double click opens an editor; the double click is checked by looking
    // for a viewport child named txixEditor.
    EXPECT_EQ(clickValue("port"), nullptr);
    QTest::mouseDClick(ix->viewport(), Qt::LeftButton, {}, cell("port", 1).center());
    EXPECT_EQ(ix->viewport()->findChild<QWidget*>(QStringLiteral("txixEditor")), nullptr);
}

TEST_F(TxixTest, EditorPerKind)
{
    tIxOuter o;
    show(&o, txixType::ixEdit);

    // An enum opens a combo box showing the current enumerator, and index 2 commits mOn.
    auto* combo = qobject_cast<QComboBox*>(clickValue("mode"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "mAuto");
    combo->setCurrentIndex(2);
    QTest::keyClick(combo, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(o.mode, tIxMode::mOn);

    tIxCfg cfg;
    // The same inspector now shows another object; its boolean opens a checked box, and unchecking
    // plus Return writes false.
    ix->setaObject(&cfg);
    auto* check = qobject_cast<QCheckBox*>(clickValue("EnablePolling"));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    check->setChecked(false);
    QTest::keyClick(check, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(cfg.EnablePolling);

    ix->setaObject(&o);
    // A date-time is typed as the text it is shown as (any day of the calendar).
    auto* dt = qobject_cast<QLineEdit*>(clickValue("when"));
    ASSERT_NE(dt, nullptr);
    dt->selectAll();
    QTest::keyClicks(dt, QStringLiteral("2030-01-02 03:04:05"));
    QTest::keyClick(dt, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(fromTDateTime(o.when).toString(QLatin1String(kDateTimeFormat)), "2030-01-02 03:04:05");

    // pin opens a password editor that is left empty. The typed 1234 is stored, the row still
    // shows maskedText(), and neither 1234 nor the text 4711 appears in any log record.
    auto* pin = qobject_cast<QLineEdit*>(clickValue("pin"));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pin->text().isEmpty()) << "a secret is never put into the editor";
    QTest::keyClicks(pin, QStringLiteral("1234"));
    QTest::keyClick(pin, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(o.pin, "1234");
    EXPECT_EQ(ix->tree().findRow("pin")->textAt(1), maskedText());
    EXPECT_FALSE(loggedText("1234"));
    EXPECT_FALSE(loggedText("4711"));
}

TEST_F(TxixTest, ActiveObjectEvents)
{
    tIxOuter o;
    fillRecs(o.recs, 1);
    ix->onActiveNodeCHange = txixNodeEvent(&ev, &Events::activeNode);
    ix->OnActiveObjectChange = txixObjectEvent(&ev, &Events::activeObject);
    show(&o, txixType::ixInfo);
    // The log is cleared so only the selections below are compared.
    ev.log.clear();
    txixTree& t = ix->tree();
    ix->SetActiveNode(t.findRow("text"));
    ix->SetActiveNode(t.findRow("ratio"));
    ix->SetActiveNode(t.findRow("Sub/level"));
    ix->SetActiveNode(t.findRow("recs"));
    ix->SetActiveNode(nullptr);
    ix->SetActiveNode(nullptr);
    // Every call gives a node event, but an object event comes only when the row's object differs
    // from the last one. ratio has the same tIxOuter as text and gets none, Sub/level switches to
    // tIxSub, and the list row counts as tIxOuter again. A null row reports none for both, on the
    // second call as well.
    EXPECT_EQ(ev.log,
              (QStringList {"node text", "object tIxOuter", "node ratio", "node level", "object tIxSub", "node recs",
                            "object tIxOuter", "node none", "object none", "node none", "object none"}));
    // On a list row, the active list and the selected object are the list itself.
    ix->SetActiveNode(t.findRow("recs"));
    EXPECT_EQ(ix->GetActiveObjectList(), &o.recs);
    EXPECT_EQ(ix->GetSelectedObject(), &o.recs);
    ix->SetActiveNode(t.findRow("recs")->children[0].get());
    // On an element row, the list item and the active object are the element.
    EXPECT_EQ(ix->GetActiveObjectListItem(), o.recs[0]);
    EXPECT_EQ(ix->GetActiveObject(), o.recs[0]);
    // Find for the nested object yields its first property row, Sub/AOG, not the Sub row.
    EXPECT_EQ(ix->Find(&o.Sub), t.findRow("Sub/AOG"));
}

TEST_F(TxixTest, MenuExpandsAndCollapsesAll)
{
    tIxOuter o;
    fillRecs(o.recs, 2);
    show(&o, txixType::ixEdit);
    const QModelIndex sub = ix->items().indexOf(ix->tree().findRow("Sub"));
    EXPECT_FALSE(ix->isExpanded(sub));
    // The right click makes the row current, and the context menu event is then sent directly to
    // open pm.
    QTest::mouseClick(ix->viewport(), Qt::RightButton, {}, cell("text", 0).center());
    QContextMenuEvent e(QContextMenuEvent::Mouse, cell("text", 0).center(),
                        ix->viewport()->mapToGlobal(cell("text", 0).center()));
    QApplication::sendEvent(ix->viewport(), &e);
    ASSERT_TRUE(ix->pm.isVisible());
    QStringList captions;
    for (QAction* a : ix->pm.actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Captions in menu order, with each separator written as -.
    EXPECT_EQ(captions,
              (QStringList {"Expand All", "Collapse All", "-", "Show Columns", "Col auto width", "-", "Bigger Text",
                            "Normal Text", "Smaller Text", "-", "Dont click", "-", "Add Item", "Delete Item"}));
    // Expand all reaches nested rows down to element rows, and collapse all closes Sub again.
    ix->menuItem("ExpandAll")->trigger();
    ix->pm.hide();
    EXPECT_TRUE(ix->isExpanded(sub));
    EXPECT_TRUE(ix->isExpanded(ix->items().indexOf(ix->tree().findRow("recs")->children[1].get())));
    ix->menuItem("CollapseAll")->trigger();
    EXPECT_FALSE(ix->isExpanded(sub));

    // Each Bigger Text step adds 2, so two steps take 12 to 16; Normal Text returns to the size
    // set by SetFontSize.
    ix->SetFontSize(12);
    ix->menuItem("BiggerText")->trigger();
    ix->menuItem("BiggerText")->trigger();
    EXPECT_EQ(ix->getFontSize(), 16);
    ix->menuItem("NormalText")->trigger();
    EXPECT_EQ(ix->getFontSize(), 12);
}

TEST_F(TxixTest, AutoHeightIsRowsPlusHeader)
{
    tIxCfg cfg;
    ix->EnableAutoHeight = true;
    show(&cfg, txixType::ixInfo);
    int rows = 0;
    // Sum of the top-level row heights; with auto height the widget is that sum plus 2.
    for (int r = 0; r < ix->items().rowCount(); ++r)
        rows += ix->visualRect(ix->items().index(r, 0)).height();
    EXPECT_GT(rows, 0);
    EXPECT_EQ(ix->height(), rows + 2);
    // An empty left column caption is shown as one space.
    ix->SetColTextLeft(QString());
    EXPECT_EQ(ix->items().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), " ");
}

TEST_F(TxixTest, PicturesAndColourProbes)
{
    // The clock is the test's own: this fixture's TearDown does not reset it, and the function
    // reads the local now, so the end of the test clears it.
    QDateTime now(QDate(2026, 3, 1), QTime(10, 0, 0));
    setTxixClock([&] { return now; });
    tIxOuter o;
    fillRecs(o.recs, 3);
    show(&o, txixType::ixEdit);
    ix->setIXStyle(txIXStyle::Light);
    ix->FullExpand();
    // ShowChanges makes a changed value paint its mark; ratio changes and the re-read marks it.
    ix->tree().ShowChanges = true;
    ix->SetActiveNode(ix->tree().findRow("text"));
    ix->setCurrentIndex(ix->items().indexOf(ix->tree().findRow("text"), 0));
    o.ratio = 0.25;
    ix->UpdateValues();
    QApplication::processEvents();
    QImage edit = renderWidget(*ix);
    savePicture(edit, "edit-light-changed");
    const QRect changedRow = cell("ratio", 1);
    // Probe three pixels inside the right edge of ratio's value cell, where the mark colour is
    // expected.
    EXPECT_EQ(edit.pixelColor(changedRow.right() - 3, changedRow.center().y()), QColor(0x90, 0xEE, 0x90));
    const QRect selected = cell("text", 1);
    // The selected text row is probed three quarters across its value cell.
    const QColor sel = edit.pixelColor(selected.left() + selected.width() * 3 / 4, selected.center().y());
    EXPECT_EQ(sel, QColor(0x87, 0xCE, 0xEB)) << sel.name().toStdString();
    // Twelve seconds later the mark has expired and the same pixel is white.
    now = now.addSecs(12);
    ix->viewport()->update();
    QImage later = renderWidget(*ix);
    EXPECT_EQ(later.pixelColor(changedRow.right() - 3, changedRow.center().y()), QColor(Qt::white));

    // The second picture shows the Add and Remove links and extended list rows in the dark scheme,
    // with the object set again after the switches.
    ix->tree().ListAddCol = 1;
    ix->tree().ListRemoveCOl = 1;
    ix->tree().ExtendedListNode = true;
    ix->setIXStyle(txIXStyle::Dark);
    ix->setaObject(&o);
    ix->FullExpand();
    savePicture(renderWidget(*ix), "edit-dark-list-extended");

    tIxCfg cfg;
    // The third picture is the info type with its default style.
    ix->SetIXType(txixType::ixInfo);
    ix->APplyDefaultStyle();
    ix->setaObject(&cfg);
    savePicture(renderWidget(*ix), "info");
    setTxixClock({});
}

TEST_F(TxixTest, ColumnAutoWidthMergesDelayedRequests)
{
    ix->SetIXType(txixType::ixEdit);
    ix->APplyDefaultStyle();
    ix->FullWidthCol = QStringLiteral("colright");
    ix->resize(600, 400);
    ix->setColumnWidth(0, 100);
    ix->setColumnWidth(1, 100);
    ix->tree().column(0).setCW(150);
    ix->tree().column(1).setCW(200);
    // A delay of -1 runs the pass at once. With FullWidthCol set to colright, column 0 gets 168
    // and column 1 the rest of 600, 432. ReqColWidth is 168 plus column 1's measured 200, 368.
    ix->doColAutoWidth(-1);
    EXPECT_EQ(ix->columnWidth(0), 168);
    EXPECT_EQ(ix->columnWidth(1), 432);
    EXPECT_EQ(ix->ReqColWidth, 368);
    EXPECT_EQ(ix->tree().column(0).getCW(), 100) << "every pass resets the measured needs";

    // Stopped so a run left from the pass cannot disturb the interval checks.
    ix->TimerColAutoWidth.stop();
    ix->doColAutoWidth(500);
    // A request while one is pending keeps the pending interval of 500.
    ix->doColAutoWidth(0);
    EXPECT_TRUE(ix->TimerColAutoWidth.isActive());
    EXPECT_EQ(ix->TimerColAutoWidth.interval(), 500) << "the pending run absorbs the later request";
    ix->TimerColAutoWidth.stop();
    // With no run pending, a delay of 0 starts one of 50.
    ix->doColAutoWidth(0);
    EXPECT_EQ(ix->TimerColAutoWidth.interval(), 50);
    // Stopped so no run fires after the test.
    ix->TimerColAutoWidth.stop();
}

TEST_F(TxixTest, ListLinksAddAndRemoveElements)
{
    tIxOuter o;
    fillRecs(o.recs, 2);
    ix->tree().ListAddCol = 1;
    ix->tree().ListRemoveCOl = 1;
    show(&o, txixType::ixEdit);
    ix->FullExpand();
    // The click x is the value cell's left plus 4, plus the drawn width of 2 items, plus 5, which
    // lands just past the count text on the Add link.
    const QFontMetrics fm(ix->font());
    const QRect add = cell("recs", 1);
    QTest::mouseClick(ix->viewport(), Qt::LeftButton, {},
                      QPoint(add.left() + 4 + fm.horizontalAdvance(QStringLiteral("2 items")) + 5, add.center().y()));
    QApplication::processEvents();
    EXPECT_EQ(o.recs.Count(), 3);
    txixNode* list = ix->tree().findRow("recs");
    ASSERT_EQ(list->children.size(), 3u);
    // The new element becomes the active node.
    EXPECT_EQ(ix->getActiveNode(), list->children[2].get());

    const QRect remove = ix->visualRect(ix->items().indexOf(list->children[0].get(), 1));
    tIxRec* first = o.recs[0];
    // Four plus five pixels into the first element's value cell hit the Remove link, which deletes
    // that element and its row.
    QTest::mouseClick(ix->viewport(), Qt::LeftButton, {}, QPoint(remove.left() + 4 + 5, remove.center().y()));
    QApplication::processEvents();
    EXPECT_EQ(o.recs.Count(), 2);
    EXPECT_FALSE(o.recs.items.contains(first));
    EXPECT_EQ(list->children.size(), 2u);
    savePicture(renderWidget(*ix), "edit-list-links");
}

TEST_F(TxixTest, FreshInspector)
{
    // An instance of the test's own, without the fixture's settings, so constructor defaults are
    // seen.
    txix fresh;
    EXPECT_TRUE(fresh.initDone);
    EXPECT_TRUE(fresh.header()->isHidden());
    EXPECT_EQ(fresh.TopHeight, 60);
    EXPECT_EQ(fresh.CL()->name, "colleft");
    EXPECT_EQ(fresh.CR()->name, "colright");
    EXPECT_EQ(fresh.col(QStringLiteral("COLRIGHT")), fresh.CR());
    EXPECT_EQ(fresh.col(QStringLiteral("nothing")), nullptr);
    EXPECT_EQ(fresh.BGstyle, txBGStyle::bgTrans);
    EXPECT_TRUE(fresh.tree().exList.names().isEmpty());
    EXPECT_EQ(fresh.tree().IncMode, txIncMode::xEx);
    EXPECT_EQ(fresh.expandicon, "expandwhite-svg");
    EXPECT_EQ(fresh.collapseicon, "collapsewhite-svg");
    EXPECT_TRUE(fresh.tree().column(0).AllowShow);
    EXPECT_EQ(fresh.CL()->headerFontColor, 0xFFFFFFFFu) << "the column styles leave white header texts";
    EXPECT_TRUE(fresh.CL()->filtering);
    EXPECT_FALSE(fresh.CR()->filtering);
    EXPECT_TRUE(fresh.Lookup.enabled);
    EXPECT_FALSE(fresh.Lookup.incremental);
    EXPECT_EQ(fresh.Lookup.column, 0);
    EXPECT_FALSE(fresh.CA().stretch());
    EXPECT_TRUE(fresh.CA().fillEmptySpaces());
    EXPECT_EQ(fresh.CA().headerHeight(), 0);
    EXPECT_EQ(fresh.NA().stroke().width, 0.5f);
    EXPECT_EQ(fresh.NA().fill().kind, TBrushKind::None) << "transparent until a style is applied";
    EXPECT_EQ(fresh.NA().selectionArea(), txixSelectionArea::tsaFull);
    EXPECT_EQ(fresh.NA().variableMinimumHeight(), 20);

    // A later change of the header font reaches both headers.
    fresh.topFont()->SetColor(0xFF102030);
    fresh.topFont()->setSize(15);
    EXPECT_EQ(fresh.CL()->headerFontColor, 0xFF102030u);
    EXPECT_EQ(fresh.CR()->headerFont.pixelSize(), 15);
}

TEST_F(TxixTest, SchemesKeepWhatTheLightOneDoesNotSet)
{
    // Dark first, then Light: values Light does not set keep Dark's, so the selection line and
    // extended node colours stay, while background and header fill come from Light.
    ix->setIXStyle(txIXStyle::Dark);
    ix->setIXStyle(txIXStyle::Light);
    EXPECT_EQ(ix->SelLineColor, 0xFF141414u);
    EXPECT_EQ(ix->ExtendedNodeColor, 0xFF202020u);
    EXPECT_EQ(ix->ExtendedNodeTextColor, 0xFFFFFFFFu);
    EXPECT_EQ(ix->BGColor, 0xFFFFFFFFu);
    EXPECT_EQ(ix->CL()->headerFill, 0xFFF5F5F5u);
    // Theme keeps the white background.
    ix->setIXStyle(txIXStyle::Theme);
    EXPECT_EQ(ix->getixStyle(), txIXStyle::Theme);
    EXPECT_EQ(ix->BGColor, 0xFFFFFFFFu);
}

TEST_F(TxixTest, HeaderIconArea)
{
    struct Case {
        const char* name;
        QRectF header;
        int h, v;
        QRectF area;
    };
    // The area starts at the header's corner moved by the margins. Its height is the header height
    // less the vertical margin with the fraction dropped, and its width is that height less the
    // vertical margin again. So 50 - 9 = 41 and 41 - 9 = 32, while 60.7 - 10 gives 50 and 50 - 10
    // gives 40.
    const std::vector<Case> cases = {
        {"50 high, margins 9", {0, 0, 200, 50}, 9, 9, {9, 9, 32, 41}},
        {"offset header", {100, 20, 200, 60.7}, 5, 10, {105, 30, 40, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(headerIconRect(c.header, c.h, c.v), c.area);
    }
    // Without an icon set, the column gets no icon and the error is logged.
    ix->SetColIcon(ix->CL(), QStringLiteral("settings-svg"));
    EXPECT_TRUE(log.errors().contains(QStringLiteral("txix.setColIcon, icons not assigned")));
    EXPECT_EQ(ix->tree().column(0).xIcon, nullptr);
}

TEST_F(TxixTest, HeaderIconFromTheIconSet)
{
    TestHome home;
    // A picture already in the cache: the set draws it without asking any service.
    ASSERT_TRUE(writeFile(
        home.file(QStringLiteral("xicons/hdr.svg")),
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#ff0000"/></svg>)"));
    std::unique_ptr<txIcons> set(newObject<txIcons>());
    set->EnableDL = false;
    ix->SetIcons(set.get());
    EXPECT_EQ(ix->BitmapContainer(), set->bc) << "the set's container is the tree's";
    tIxCfg cfg;
    show(&cfg, txixType::ixInfo);
    ix->SetColIcon(ix->CR(), QStringLiteral("hdr-svg"));
    ASSERT_NE(ix->tree().column(1).xIcon, nullptr);
    EXPECT_EQ(ix->tree().column(1).icon, "hdr-svg");
    // A visible header 50 high makes the rectangle from headerIconRect with margins 9 match the
    // drawn icon, whose centre must be red.
    ix->SetTopHeight(50);
    ix->SetShowColumns(true);
    ix->SetColTextRight(QStringLiteral("Value"));
    ix->CR()->headerFontColor = 0xFF000000;
    QApplication::processEvents();
    const QImage shot = renderWidget(*ix);
    savePicture(shot, "header-icon");
    const QRectF area = headerIconRect(QRectF(ix->columnViewportPosition(1), 0, ix->columnWidth(1), 50), 9, 9);
    EXPECT_EQ(shot.pixelColor(area.center().toPoint()), QColor(Qt::red));

    // The picture is the container's item of the icon's name.
    std::unique_ptr<BitmapCollection> other(newObject<BitmapCollection>());
    other->add(
        ix->tree().column(1).xIcon->getBN(),
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#0000ff"/></svg>)",
        QStringLiteral("hdr.svg"));
    // Setting another container redraws from it, so the same spot turns blue.
    ix->SetBitmapContainer(other.get());
    EXPECT_EQ(renderWidget(*ix).pixelColor(area.center().toPoint()), QColor(Qt::blue));
    ix->SetIcons(nullptr);
    EXPECT_EQ(ix->BitmapContainer(), other.get()) << "a container of no set stays";
    // The container is unset before other is destroyed at the end of the body, since ix lives on
    // until TearDown.
    ix->SetBitmapContainer(nullptr);
}

TEST_F(TxixTest, NewColumnsAndShowColumns)
{
    tIxCfg cfg;
    show(&cfg, txixType::ixInfo);
    // The new column joins the model as the third. It is found by its name in any case and has its
    // caption and a width of 80.
    txixColumn* extra = ix->NewCol(QStringLiteral("Extra"), QStringLiteral("colextra"), false, 80);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(ix->colCount(), 3);
    EXPECT_EQ(ix->items().columnCount(), 3);
    EXPECT_EQ(ix->col(QStringLiteral("ColExtra")), extra);
    EXPECT_EQ(ix->items().headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Extra");
    EXPECT_EQ(ix->columnWidth(2), 80);
    // Column 0 is barred from showing.
    ix->tree().column(0).AllowShow = false;

    // The menu item turns columns on, and the header appears at TopHeight 60. Column 0 is hidden
    // by AllowShow and column 2 is hidden as well, leaving column 1 visible.
    ix->menuItem("showcolumns")->trigger();
    EXPECT_TRUE(ix->showColumns);
    EXPECT_FALSE(ix->header()->isHidden());
    EXPECT_EQ(ix->header()->height(), 60);
    EXPECT_TRUE(ix->isColumnHidden(0));
    EXPECT_FALSE(ix->isColumnHidden(1));
    EXPECT_TRUE(ix->isColumnHidden(2));
    // SetTopHeight resizes the shown header at once.
    ix->SetTopHeight(40);
    EXPECT_EQ(ix->header()->height(), 40);
    ix->CR()->headerFontColor = 0xFF000000;
    ix->SetColTextRight(QStringLiteral("Value"));
    savePicture(renderWidget(*ix), "info-with-columns");

    ix->menuItem("showcolumns")->trigger();
    EXPECT_FALSE(ix->showColumns);
    EXPECT_TRUE(ix->header()->isHidden());
    EXPECT_TRUE(ix->isColumnHidden(0)) << "switching columns off leaves their visibility";
}

TEST_F(TxixTest, GlobalListHoldsLiveInspectorsOnly)
{
    // The switch counts when an inspector is constructed, so it is turned off again at once; ix,
    // built in SetUp with it off, is not listed.
    ixEnableGlobalList = true;
    auto made = std::make_unique<txix>();
    ixEnableGlobalList = false;
    EXPECT_TRUE(GlobalIXList().contains(made.get()));
    EXPECT_FALSE(GlobalIXList().contains(ix.get())) << "made while the switch was off";
    txix* gone = made.get();
    made.reset();
    // Destruction removes the inspector from the list.
    EXPECT_FALSE(GlobalIXList().contains(gone));
}

TEST_F(TxixTest, StylerHooksWithoutAStyleKeepTheColours)
{
    const TAlphaColor before = ix->LineColor;
    // With no style each hook returns false, LineColor is untouched and the failed colour lookup
    // is logged.
    EXPECT_FALSE(ix->ApplyLineStyle());
    EXPECT_FALSE(ix->ApplyAllStyles());
    EXPECT_FALSE(ix->ApplyBorder());
    EXPECT_EQ(ix->LineColor, before);
    EXPECT_TRUE(loggedText("Could not get color"));
}

TEST_F(TxixTest, ExpandGlyphsAreDrawnInTheExpandArea)
{
    tIxOuter o;
    fillRecs(o.recs, 1);
    show(&o, txixType::ixEdit);
    ix->setIXStyle(txIXStyle::Light);
    const QRect sub = cell("Sub", 0);
    QImage closed = renderWidget(*ix);
    savePicture(closed, "edit-expand-glyphs");
    // The glyph's disc fills the middle of the 18-wide area left of the row's name.
    const QPoint mid(sub.left() - 9, sub.center().y());
    // The probe is five pixels left of the area's middle, inside the disc.
    EXPECT_EQ(closed.pixelColor(mid.x() - 5, mid.y()), QColor(0x7a, 0x87, 0x94));
    EXPECT_EQ(closed.pixelColor(0, closed.height() - 20), QColor(Qt::white)) << "no outline in a colour of 0";
    // A red border colour draws an outline at that bottom-left pixel: full red, with green below
    // 160.
    ix->SetBorderColor(0xFFFF0000);
    const QImage outlined = renderWidget(*ix);
    EXPECT_EQ(outlined.pixelColor(0, outlined.height() - 20).red(), 255);
    EXPECT_LT(outlined.pixelColor(0, outlined.height() - 20).green(), 160);
    // Without expanders the indentation is 0 and the expand glyph is emptied, while the collapse
    // glyph keeps its data.
    ix->SetExpanders(false);
    EXPECT_EQ(ix->indentation(), 0);
    EXPECT_TRUE(ix->NA().expandGlyph().data.isEmpty());
    EXPECT_FALSE(ix->NA().collapseGlyph().data.isEmpty());

    // Switched on again, the rows get their own expand glyph back, in the larger area.
    ix->SetExpanders(true);
    // Back on, indentation and expand area are 48, so the probe is 24 left of the name, the area's
    // middle, then 5 more.
    EXPECT_EQ(ix->indentation(), 48);
    EXPECT_EQ(ix->NA().expandWidth(), 48);
    QApplication::processEvents();
    const QRect wide = cell("Sub", 0);
    const QImage again = renderWidget(*ix);
    savePicture(again, "edit-expanders-again");
    EXPECT_EQ(again.pixelColor(wide.left() - 24 - 5, wide.center().y()), QColor(0x7a, 0x87, 0x94));
}

TEST_F(TxixTest, GlyphsFromTheIconSetsCache)
{
    TestHome home;
    const char* square =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18"><rect width="18" height="18" fill="%1"/></svg>)";
    // The default glyph names expandwhite-svg and collapsewhite-svg, seen in FreshInspector, are
    // drawn from these files: red for a closed row, blue for an open one.
    ASSERT_TRUE(writeFile(home.file(QStringLiteral("xicons/expandwhite.svg")),
                          QString::fromLatin1(square).arg("#ff0000").toUtf8()));
    ASSERT_TRUE(writeFile(home.file(QStringLiteral("xicons/collapsewhite.svg")),
                          QString::fromLatin1(square).arg("#0000ff").toUtf8()));
    std::unique_ptr<txIcons> set(newObject<txIcons>());
    set->EnableDL = false;
    tIxOuter o;
    show(&o, txixType::ixEdit);
    ix->setIXStyle(txIXStyle::Light);
    ix->SetIcons(set.get());
    const QRect sub = cell("Sub", 0);
    // Middle of the 18-wide area; expanding Sub changes the glyph drawn at this same point.
    const QPoint glyph(sub.left() - 9, sub.center().y());
    EXPECT_EQ(renderWidget(*ix).pixelColor(glyph), QColor(Qt::red));
    ix->expand(ix->items().indexOf(ix->tree().findRow("Sub")));
    QApplication::processEvents();
    EXPECT_EQ(renderWidget(*ix).pixelColor(glyph), QColor(Qt::blue));
    // Without the set the program's own glyphs return.
    ix->SetIcons(nullptr);
    // Dropping the set drops its container too, unlike a container set on its own.
    EXPECT_EQ(ix->BitmapContainer(), nullptr);
    EXPECT_NE(renderWidget(*ix).pixelColor(glyph), QColor(Qt::blue));
}

TEST_F(TxixTest, SelectionAreaReachesOverTheExpandArea)
{
    tIxOuter o;
    show(&o, txixType::ixEdit);
    ix->setIXStyle(txIXStyle::Light);
    ix->FullExpand();
    ix->setCurrentIndex(ix->items().indexOf(ix->tree().findRow("Sub/level"), 0));
    QApplication::processEvents();
    const QRect level = cell("Sub/level", 0);
    // 36 is the width of two 18-wide areas.
    ASSERT_GE(level.left(), 36) << "a second-level row behind two expand areas";
    struct Case {
        const char* name;
        txixSelectionArea area;
        QColor outer, own;
    };
    const QColor selected(0x87, 0xCE, 0xEB);
    const std::vector<Case> cases = {
        {"full row", txixSelectionArea::tsaFull, selected, selected},
        {"from the row's level", txixSelectionArea::tsaFromLevel, Qt::white, selected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ix->NA().setSelectionArea(c.area);
        const QImage shot = renderWidget(*ix);
        // tsaFull paints the selection from the left edge, probed at x 2. tsaFromLevel leaves that
        // pixel white and starts at the row's own level, so the spot 4 pixels left of the name is
        // still selected.
        EXPECT_EQ(shot.pixelColor(2, level.center().y()), c.outer);
        EXPECT_EQ(shot.pixelColor(level.left() - 4, level.center().y()), c.own);
    }
}

TEST_F(TxixTest, TypingOverTheTreeSelectsTheRowByName)
{
    tIxOuter o;
    fillRecs(o.recs, 2);
    show(&o, txixType::ixEdit);
    ix->collapseAll();
    ix->setFocus();
    // Path of the current row, built by walking parents up to the root, in the slash form findRow
    // takes.
    auto current = [&] {
        QStringList parts;
        for (txixNode* n = ix->items().node(ix->currentIndex()); n && !n->isRoot(); n = n->parent)
            parts.prepend(n->textAt(0));
        return parts.join(u'/');
    };

    // A row below a collapsed one: its rows open, and it becomes the selected row.
    QTest::keyClick(ix.get(), Qt::Key_L);
    EXPECT_EQ(current(), "Sub/level");
    EXPECT_TRUE(ix->isExpanded(ix->items().indexOf(ix->tree().findRow("Sub"))));
    EXPECT_TRUE(ix->selectionModel()->isSelected(ix->currentIndex()));
    EXPECT_EQ(ix->currentIndex().column(), 0);
    EXPECT_EQ(ix->Editor, nullptr) << "a name that may not be edited opens no editor";

    // Every key is a lookup of its own, without regard to case, moving on from the current row.
    QTest::keyClick(ix.get(), Qt::Key_P);
    EXPECT_EQ(current(), "pin");
    QTest::keyClicks(ix.get(), QStringLiteral("RA"));
    EXPECT_EQ(current(), "Sub/AOG") << "'a' after 'r' looks for a name beginning with 'a'";

    // Added up, quick keys name one row.
    ix->Lookup.incremental = true;
    // Waiting longer than the keyboard input interval keeps the earlier keys out of the new
    // sequence.
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(ix.get(), QStringLiteral("ra"));
    EXPECT_EQ(current(), "ratio");
    ix->Lookup.incremental = false;

    // A hidden row is not found; a key that names no row leaves the selection.
    txixNode* when = ix->tree().findRow("when");
    // A top-level row is hidden under the empty parent index.
    ix->setRowHidden(when->row(), {}, true);
    QTest::keyClick(ix.get(), Qt::Key_W);
    EXPECT_EQ(current(), "ratio");
    ix->setRowHidden(when->row(), {}, false);
    // With lookup disabled, W moves nothing even though when is visible; enabled again, W finds
    // when.
    ix->Lookup.enabled = false;
    QTest::keyClick(ix.get(), Qt::Key_W);
    EXPECT_EQ(current(), "ratio");
    ix->Lookup.enabled = true;
    QTest::keyClick(ix.get(), Qt::Key_W);
    EXPECT_EQ(current(), "when");
}

TEST_F(TxixTest, HeadersThroughTheColumnAppearance)
{
    tIxCfg cfg;
    show(&cfg, txixType::ixInfo);
    EXPECT_TRUE(ix->header()->isHidden());
    // A headerHeight of 0 keeps the header hidden, and any positive height shows it at that
    // height; SetShowColumns sets it to TopHeight.
    EXPECT_EQ(ix->CA().headerHeight(), 0);
    EXPECT_FALSE(ix->header()->stretchLastSection());
    ix->CA().setHeaderHeight(32);
    EXPECT_FALSE(ix->header()->isHidden());
    EXPECT_EQ(ix->header()->height(), 32);
    ix->SetShowColumns(true);
    EXPECT_EQ(ix->CA().headerHeight(), ix->TopHeight);
    EXPECT_EQ(ix->header()->height(), ix->TopHeight);

    struct Case {
        const char* name;
        bool stretch, all;
        bool lastStretches;
        QHeaderView::ResizeMode mode;
    };
    // Stretch alone stretches only the last section. Stretch together with stretch-all puts every
    // section in Stretch mode, and stretch-all alone changes nothing.
    const std::vector<Case> cases = {
        {"no stretching: the user sizes columns", false, false, false, QHeaderView::Interactive},
        {"the last column takes the rest", true, false, true, QHeaderView::Interactive},
        {"every column takes a share", true, true, false, QHeaderView::Stretch},
        {"stretch-all alone does nothing", false, true, false, QHeaderView::Interactive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ix->CA().setStretch(c.stretch);
        ix->CA().setStretchAll(c.all);
        EXPECT_EQ(ix->header()->stretchLastSection(), c.lastStretches);
        EXPECT_EQ(ix->header()->sectionResizeMode(0), c.mode);
    }
    // Both switched off so column 0 can keep a set width for the double click checks.
    ix->CA().setStretch(false);
    ix->CA().setStretchAll(false);

    // A double click on a divider leaves the column as it is, unless switched on.
    EXPECT_FALSE(ix->columnAutoSizeOnDblClick());
    ix->setColumnWidth(0, 300);
    QApplication::processEvents();
    // One pixel inside column 0's right edge and 20 down in the header.
    const QPoint divider(ix->header()->sectionViewportPosition(0) + ix->columnWidth(0) - 1, 20);
    QTest::mouseDClick(ix->header()->viewport(), Qt::LeftButton, {}, divider);
    EXPECT_EQ(ix->columnWidth(0), 300);
    ix->SetColumnAutoSizeOnDblClick(true);
    QTest::mouseDClick(ix->header()->viewport(), Qt::LeftButton, {}, divider);
    // Once switched on, a double click on the divider resizes the column.
    EXPECT_NE(ix->columnWidth(0), 300);

    // Hiding columns hides the header and sets headerHeight back to 0.
    ix->SetShowColumns(false);
    EXPECT_TRUE(ix->header()->isHidden());
    EXPECT_EQ(ix->CA().headerHeight(), 0);
}

TEST_F(TxixTest, SearchesAndReselection)
{
    tIxOuter o;
    fillRecs(o.recs, 2);
    show(&o, txixType::ixEdit);
    txixTree& t = ix->tree();
    txixNode* text = t.findRow("text");
    // The hash joins the row's name and value text, text and a.
    EXPECT_EQ(ix->GetNodeHash(text), "texta");
    EXPECT_EQ(ix->FIndNodeHash(QStringLiteral("texta")), text);
    EXPECT_EQ(ix->FIndNodeHash(QStringLiteral("TEXTA")), nullptr) << "exact comparison";
    EXPECT_EQ(ix->SelectNodeHash(QStringLiteral("texta")), text);
    EXPECT_EQ(ix->getActiveNode(), text);
    EXPECT_EQ(ix->items().node(ix->currentIndex()), text);

    // A property of the node's own class is found below it; a property of another class is not.
    EXPECT_EQ(ix->FindObjectPropNode(t.findRow("Sub"), tIxSub::staticClass().property(u"level")),
              t.findRow("Sub/level"));
    EXPECT_EQ(ix->FindObjectPropNode(t.findRow("Sub"), tIxCfg::staticClass().property(u"port")), nullptr);

    // The first element row of class tIxRec is selected. TObject, though an ancestor, matches
    // nothing, and the miss is logged.
    txixNode* element = ix->SelectFirstObject(tIxRec::staticClass());
    EXPECT_EQ(element, t.findRow("recs")->children[0].get());
    EXPECT_EQ(ix->SelectFirstObject(TObject::staticClass()), nullptr) << "exactly the class, not an ancestor";
    EXPECT_TRUE(loggedText("Did not findTObject"));

    ix->SetActiveNode(t.findRow("Sub/level"));
    // Row names from the top down to the active row, joined by >, with RootName in front once set.
    EXPECT_EQ(ix->FullPropName(), "Sub > level");
    ix->RootName = QStringLiteral("cfg");
    EXPECT_EQ(ix->FullPropName(), "cfg > Sub > level");

    // Reload keeps the selected row by its texts, on rows made afresh.
    ix->Reload(&o, true);
    // Reload made the rows afresh, and the active node is found again by its hash, with Sub still
    // expanded.
    ASSERT_NE(ix->getActiveNode(), nullptr);
    EXPECT_EQ(ix->getActiveNode(), t.findRow("Sub/level"));
    EXPECT_TRUE(ix->isExpanded(ix->items().indexOf(t.findRow("Sub"))));
    // Once level changes, the old hash names no row, so nothing is active and the miss is logged.
    o.Sub.level = 9;
    ix->Reload(&o, true);
    EXPECT_EQ(ix->getActiveNode(), nullptr);
    EXPECT_TRUE(loggedText("Did not find hashed node"));

    bool mayOpen = true;
    // The hook clears mayOpen.
    ix->DoBeforeOpenObjectEditor(mayOpen);
    EXPECT_FALSE(mayOpen);
}

TEST_F(TxixTest, StopInternalEditingAcceptsAndTellsOnce)
{
    // Collects each value onEditing reports.
    struct Editing {
        QStringList values;
        void hit(const TValue& v) { values << v.toString(); }
    } editing;
    tIxCfg cfg;
    ix->onEditing = txixEditEvent(&editing, &Editing::hit);
    show(&cfg, txixType::ixEdit);
    auto* editor = qobject_cast<QLineEdit*>(clickValue("port"));
    ASSERT_NE(editor, nullptr);
    // While the port editor is open, the edited property and its type kind are known.
    EXPECT_EQ(ix->GetEditProp()->name, "port");
    EXPECT_EQ(ix->GetTypeKind(), TypeKind::Integer);
    ix->SetEditValue(QStringLiteral("50003"));
    EXPECT_EQ(editor->text(), "50003");
    EXPECT_TRUE(editing.values.isEmpty()) << "setting the text commits nothing";
    // StopInternalEditing commits the editor's text through the setter and tells onFinishEditing.
    ix->StopInternalEditing();
    QApplication::processEvents();
    EXPECT_EQ(cfg.getPort(), 50003);
    EXPECT_EQ(ev.finished, 1);
    // The edit reports its changed text as it closes, and the stop tells it once more.
    EXPECT_EQ(editing.values, (QStringList {"50003", "50003"}));
}

TEST_F(TxixTest, LeavingTheInspectorAcceptsTheEdit)
{
    tIxCfg cfg;
    QWidget window;
    // A second focusable widget in the same window, to take focus from the editor.
    auto* other = new QLineEdit(&window);
    // ix becomes a child of window, so focus moves between the two within one window.
    ix->setParent(&window);
    ix->move(0, 30);
    window.resize(600, 500);
    window.show();
    show(&cfg, txixType::ixEdit);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* editor = qobject_cast<QLineEdit*>(clickValue("port"));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("50004"));
    // Moving focus away commits as a finish, not a cancel.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(cfg.getPort(), 50004);
    EXPECT_EQ(ev.finished, 1);
    EXPECT_EQ(ev.cancelled, 0);
    // ix leaves window before window is destroyed at the end of the body, since a QWidget deletes
    // its children and ix belongs to the unique_ptr that TearDown resets.
    ix->setParent(nullptr);
}

TEST_F(TxixTest, TextOfSeveralLinesIsEditedInAMemo)
{
    tIxOuter o;
    o.text = QStringLiteral("XLR 1\r\nXLR 2\r\n");
    show(&o, txixType::ixEdit);
    auto* memo = qobject_cast<QPlainTextEdit*>(clickValue("text"));
    ASSERT_NE(memo, nullptr);
    // The memo and GetEditValue show the CR LF breaks as plain LF.
    EXPECT_EQ(memo->toPlainText(), "XLR 1\nXLR 2\n");
    EXPECT_EQ(ix->GetEditValue(), "XLR 1\nXLR 2\n");
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, QStringLiteral("USB"));
    // The appended USB is committed by StopInternalEditing.
    ix->StopInternalEditing();
    QApplication::processEvents();
    EXPECT_EQ(o.text, "XLR 1\r\nXLR 2\r\nUSB") << "the line breaks are the program's CR LF again";
    EXPECT_EQ(ev.finished, 1);
}

TEST_F(TxixTest, ExpansionRulesOfTheFirstRow)
{
    tIxHolder h;
    // Two devices give the first row child rows.
    for (int i = 0; i < 2; ++i)
        h.devices.Add(std::shared_ptr<tIxDevice>(newObject<tIxDevice>()));
    show(&h, txixType::ixEdit);
    txixNode* first = ix->tree().findRow("devices");
    ASSERT_EQ(first, ix->tree().root()->children[0].get());
    const QModelIndex root = ix->items().indexOf(first);
    const QModelIndex child = ix->items().indexOf(first->children[0].get());

    // With RootExpandsChildren, expanding the first row expands its children instead, leaves the
    // row itself as it was and schedules an auto size.
    ix->RootExpandsChildren = true;
    ix->expand(root);
    EXPECT_FALSE(ix->isExpanded(root)) << "the first row stays as it was";
    EXPECT_TRUE(ix->isExpanded(child));
    EXPECT_TRUE(ix->AutoSizeTimer.isActive());
    // ForceExpandRoot opens the first row itself and leaves feRoot false afterwards.
    ix->ForceExpandRoot();
    EXPECT_TRUE(ix->isExpanded(root));
    EXPECT_FALSE(ix->feRoot);
    // Collapsing it under the rule closes its children but keeps it open, and the rule's name is
    // logged; ForceCollapseRoot then closes it.
    ix->collapse(root);
    EXPECT_TRUE(ix->isExpanded(root));
    EXPECT_FALSE(ix->isExpanded(child));
    EXPECT_TRUE(loggedText("Rootexpandschildren"));
    ix->ForceCollapseRoot();
    EXPECT_FALSE(ix->isExpanded(root));

    // With the rule off, FullCollapse after FullExpand leaves exactly one open row, the first.
    ix->RootExpandsChildren = false;
    ix->FullExpand();
    ix->FullCollapse();
    int expanded = 0;
    ix->tree().forEach([&](txixNode* n) { expanded += ix->isExpanded(ix->items().indexOf(n)) ? 1 : 0; });
    EXPECT_EQ(expanded, 1);
    EXPECT_TRUE(ix->isExpanded(root));
}

TEST_F(TxixTest, DelayedAutoSizeMergesAndBadDelaysAreRefused)
{
    int after = 0;
    // Counts onAfterAutoSize calls through a pointer to a local of the test.
    struct Count {
        int* n;
        void hit(TObject*) { ++*n; }
    } count {&after};
    ix->onAfterAutoSize = TNotifyEvent(&count, &Count::hit);
    // A delay of 0 starts a run with interval 600. A request of 10 while it is pending keeps 600,
    // and the run fires once within three seconds, stopping the timer.
    ix->doAutoSize(0);
    EXPECT_TRUE(ix->AutoSizeTimer.isActive());
    EXPECT_EQ(ix->AutoSizeTimer.interval(), 600);
    ix->doAutoSize(10);
    EXPECT_EQ(ix->AutoSizeTimer.interval(), 600) << "the pending run absorbs the request";
    EXPECT_TRUE(QTest::qWaitFor([&] { return after == 1; }, 3000));
    EXPECT_FALSE(ix->AutoSizeTimer.isActive());
    // A delay of -2 is refused with out_of_range by both methods, while -1 means at once, as
    // ColumnAutoWidthMergesDelayedRequests shows.
    EXPECT_THROW(ix->doAutoSize(-2), std::out_of_range);
    EXPECT_THROW(ix->doColAutoWidth(-2), std::out_of_range);

    // Before initDone is set, no column auto width is scheduled; the flag is restored so the rest
    // of the test sees a finished construction.
    ix->initDone = false;
    ix->doColAutoWidth(0);
    EXPECT_FALSE(ix->TimerColAutoWidth.isActive()) << "nothing before construction has ended";
    ix->initDone = true;
}

TEST_F(TxixTest, FixedRowsRefitToTheTextAfterAFontChange)
{
    tIxCfg cfg;
    show(&cfg, txixType::ixInfo);
    ix->SetFixedHeight(30);
    EXPECT_EQ(ix->rowFixedHeight(), 30.f);
    // A font change resets the measured text height to 0, so the next paint measures it.
    ix->SetFontSize(20);
    EXPECT_EQ(ix->getctextHeight(), 0.f) << "the next painted text is measured";
    renderWidget(*ix);
    const float line = float(QFontMetricsF(ix->font()).height());
    // After painting, the measured height is the font's line height, and the fixed row height
    // becomes that plus 1.5, replacing the 30 set before.
    EXPECT_EQ(ix->getctextHeight(), line);
    EXPECT_EQ(ix->rowFixedHeight(), line + 1.5f);
    QApplication::processEvents();
    renderWidget(*ix);
    // Rows painted after that take the rounded fixed height, and DrawnAll reports true.
    EXPECT_EQ(ix->visualRect(ix->items().index(0, 0)).height(), int(std::lround(line + 1.5f)));
    EXPECT_TRUE(ix->DrawnAll());
}

TEST_F(TxixTest, ShowingAnObjectShrinksTheTestSizeToTheContent)
{
    struct Seen {
        std::vector<double> widths;
        void hit(TObject*, double w) { widths.push_back(w); }
    } seen;
    // Unlike the fixture's ix, this instance keeps test sizing; with auto width and height,
    // setaObject shrinks it to its columns' width and its rows' heights plus 2.
    txix sized;
    sized.EnableAutoWidth = true;
    sized.EnableAutoHeight = true;
    sized.onREqColWidthChange = txixDoubleEvent(&seen, &Seen::hit);
    tIxCfg cfg;
    sized.setaObject(&cfg);
    EXPECT_EQ(sized.width(), sized.columnWidth(0) + sized.columnWidth(1));
    EXPECT_LT(sized.width(), 10000);
    EXPECT_EQ(sized.height(), sized.GetNodeHeights() + 2);
    // Exactly one ReqColWidth event, carrying the final value.
    ASSERT_EQ(seen.widths.size(), 1u);
    EXPECT_EQ(seen.widths[0], sized.ReqColWidth);

    // Without auto width and height nothing would shrink the test size back: it is not taken.
    txix kept;
    kept.resize(300, 200);
    kept.setaObject(&cfg);
    EXPECT_EQ(kept.size(), QSize(300, 200));
}
