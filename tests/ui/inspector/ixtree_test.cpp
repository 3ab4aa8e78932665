// The inspector's tree without widgets: rows read from objects, the filter, list rows and their
// texts, re-reading with change marks, list editing through reflection, and the node data.
#include "ui/inspector/ixtree.h"
#include "ui/inspector/valuetext.h"

#include "tests/support/recordinglog.h"
#include "tests/ui/inspector/ixfixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Collects the column-0 text of each direct child of the root in the tree's own order, so a test
// can compare both which top-level rows exist and their sequence.
QStringList topNames(txixTree& m)
{
    QStringList r;
    for (auto& c : m.root()->children)
        r << c->textAt(0);
    return r;
}

// A log that keeps what the tree writes, installed for one test.
class IxModelTest : public ::testing::Test {
protected:
    // The provider in force is saved before the recording log replaces it. The tree's clock is
    // pointed at the fixture's now, which the lambda reads through this on every call, so a test
    // ages change marks by assigning now alone.
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        setTxixClock([this] { return now; });
    }
    // An empty function leaves the tree's clock unset again, and the saved provider returns, so
    // nothing recorded here reaches later tests.
    void TearDown() override
    {
        setTxixClock({});
        setLogProvider(m_old);
    }
    // A Send record counts in one of two ways. When its name is the asked name, its value text is
    // collected, so sent("Not Allowed") yields the refused names. When it carries an object and
    // its value text is the asked name, the object's class name is collected instead, as
    // sent("made") does for added list elements.
    QStringList sent(const QString& name)
    {
        QStringList r;
        for (const LogCall& c : log.calls())
            if (c.call == QLatin1String("Send") && c.name == name)
                r << c.value.toString();
            else if (c.call == QLatin1String("Send") && c.object && c.value.toString() == name)
                r << c.object->ClassName();
        return r;
    }
    // Substring search over the value text and the name of every recorded call, stopping at the
    // first hit; with no calls it is false.
    bool anyRecordHolds(const QString& text)
    {
        for (const LogCall& c : log.calls())
            if (c.value.toString().contains(text) || c.name.contains(text))
                return true;
        return false;
    }

    RecordingLog log;
    // Fixed start of the clock; tests shift it with addSecs to move a change mark's age forward or
    // back.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0));

private:
    // Provider active before SetUp, restored by TearDown.
    TLogProvider* m_old = nullptr;
};

} // namespace

// Name order here ignores case: EnablePolling, host, inputs, PollMS, port, with PollMS before port
// because l sorts before r. AOG is kept out through exList and name through ap, and a boolean
// shows as True.
TEST_F(IxModelTest, SettingsRowsInNameOrderWithoutExcludedAndPublicOnes)
{
    tIxCfg cfg;
    txixTree m;
    m.exList.Add(QStringLiteral("AOG"));
    m.ap(QStringLiteral("name"));
    m.setaObject(&cfg);
    EXPECT_EQ(topNames(m), (QStringList {"EnablePolling", "host", "inputs", "PollMS", "port"}));
    EXPECT_EQ(m.findRow("port")->textAt(1), "50001");
    EXPECT_EQ(m.findRow("EnablePolling")->textAt(1), "True");
    // Each refused name is logged once under Not Allowed, in the order exList and ap received
    // them.
    EXPECT_EQ(sent("Not Allowed"), (QStringList {"AOG", "name"}));
}

TEST_F(IxModelTest, FilterUsesQualifiedNames)
{
    // One filter setting per case: the row path looked up after setaObject and whether that row
    // must exist.
    struct Case {
        const char* name;
        txIncMode mode;
        QStringList list;
        const char* row;
        bool shown;
    };
    // Row paths join levels with a slash and give a list element an empty segment, so recs//name
    // is the name row of the first record. Filter entries join with dots and name list elements by
    // their list and element classes. Case is ignored, and a bare name hides only a top-level row.
    const std::vector<Case> cases = {
        {"top-level name hidden", txIncMode::xEx, {"AOG"}, "AOG", false},
        {"case ignored", txIncMode::xEx, {"aog"}, "AOG", false},
        {"nested name keeps its row", txIncMode::xEx, {"AOG"}, "Sub/AOG", true},
        {"qualified nested name hidden", txIncMode::xEx, {"Sub.AOG"}, "Sub/AOG", false},
        {"list element property by class names", txIncMode::xEx, {"tIxRecList.tIxRec.name"}, "recs//name", false},
        {"include mode shows only listed", txIncMode::xInc, {"text"}, "text", true},
        {"include mode hides the rest", txIncMode::xInc, {"text"}, "ratio", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object and tree per case keeps one case's filter out of the next.
        tIxOuter o;
        fillRecs(o.recs, 1);
        txixTree m;
        m.IncMode = c.mode;
        for (const QString& s : c.list)
            (c.mode == txIncMode::xEx ? m.exList : m.incList).Add(s);
        m.setaObject(&o);
        EXPECT_EQ(m.findRow(QString::fromUtf8(c.row)) != nullptr, c.shown);
    }
}

TEST_F(IxModelTest, IncludeModeRereadFiltersTheDoubledName)
{
    tIxCfg cfg;
    txixTree m;
    m.IncMode = txIncMode::xInc;
    m.incList.Add(QStringLiteral("port"));
    m.setaObject(&cfg);
    EXPECT_EQ(topNames(m), QStringList {"port"});
    cfg.setPort(50002);
    // The test expects the re-read to check the row qualified by its own name, port.port, which
    // the include list does not hold. So the shown text stays 50001 although the object now holds
    // 50002, and the doubled name is logged as refused.
    m.UpdateValues();
    EXPECT_EQ(m.findRow("port")->textAt(1), "50001");
    EXPECT_TRUE(sent("Not Allowed").contains("port.port"));
}

TEST_F(IxModelTest, ObjectRowsListRowsAndValueTexts)
{
    tIxOuter o;
    fillRecs(o.recs, 3);
    txixTree m;
    m.setaObject(&o);
    // The none row shows an empty value and gets no child rows.
    EXPECT_EQ(m.findRow("none")->textAt(1), "");
    EXPECT_TRUE(m.findRow("none")->children.empty());
    // A nested object shows its class name in brackets as its value and its properties as child
    // rows, addressed below Sub/.
    EXPECT_EQ(m.findRow("Sub")->textAt(1), "(tIxSub)");
    EXPECT_EQ(m.findRow("Sub/level")->textAt(1), "3");
    // pin shows maskedText() instead of its value, and the enum shows its enumerator's name.
    EXPECT_EQ(m.findRow("pin")->textAt(1), maskedText());
    EXPECT_EQ(m.findRow("mode")->textAt(1), "mAuto");
    EXPECT_FALSE(anyRecordHolds("4711"));

    // The list row points its data at the list itself and shows the element count. Each element
    // row carries its index and object, an empty name and two property rows, the second showing
    // r0, r1, r2 as fillRecs set them.
    txixNode* list = m.findRow("recs");
    ASSERT_EQ(list->children.size(), 3u);
    EXPECT_TRUE(list->data.isListObject);
    EXPECT_EQ(list->data.ObjectData, &o.recs);
    EXPECT_EQ(m.DoGetNodeText(list, 0), "recs");
    EXPECT_EQ(m.DoGetNodeText(list, 1), "3 items");
    for (int i = 0; i < 3; ++i) {
        txixNode* e = list->children[std::size_t(i)].get();
        EXPECT_TRUE(e->data.isListItem);
        EXPECT_EQ(e->data.objectIndex, i);
        EXPECT_EQ(e->data.ObjectData, o.recs[i]);
        EXPECT_EQ(m.DoGetNodeText(e, 0), "");
        ASSERT_EQ(e->children.size(), 2u);
        EXPECT_EQ(e->children[1]->textAt(1), QStringLiteral("r%1").arg(i));
    }
}

TEST_F(IxModelTest, ListTextsWithLinksAndNames)
{
    struct Namer {
        // Names only tIxRec rows and only in column 0; any other call leaves n as the tree passed
        // it.
        void name(TObject*, TObject* o, int col, QString& n)
        {
            if (auto* r = dynamic_cast<tIxRec*>(o); r && col == 0)
                n = r->name;
        }
    } namer;
    tIxOuter o;
    fillRecs(o.recs, 2);
    o.text = QStringLiteral("one\r\ntwo");
    txixTree m;
    // BRLineBreaks turns the CR LF in text into <BR>. Setting both list columns to 1 puts the Add
    // link after the count and the Remove link in each element's value.
    m.BRLineBreaks = true;
    m.ListAddCol = 1;
    m.ListRemoveCOl = 1;
    m.ListWidth = 0;
    m.setaObject(&o);
    txixNode* list = m.findRow("recs");
    // DoGetNodeText reads ListWidth on every call, so changing it without a rebuild changes the
    // text. A width of 0 gives the Add link without an IND tag; 20 gives IND x="10" before Add,
    // and an element row's Remove link then carries x="14".
    EXPECT_EQ(m.DoGetNodeText(list, 1), "2 items<a href=\"add\"><FONT color=\"gcLightGreen\">Add</FONT></a>");
    m.ListWidth = 20;
    EXPECT_EQ(m.DoGetNodeText(list, 1),
              "2 items<a href=\"add\"><FONT color=\"gcLightGreen\"><IND x=\"10\">Add</FONT></a>");
    EXPECT_EQ(m.DoGetNodeText(list->children[0].get(), 1),
              "<a href=\"Delete\"><FONT  color=\"gcred\"><IND x=\"14\">Remove</FONT></a>");
    // The namer is asked only once onGetGenericName is set; before that an element row's name is
    // empty, as the previous test shows.
    m.onGetGenericName = TObjectInspectorGetGenericName(&namer, &Namer::name);
    EXPECT_EQ(m.DoGetNodeText(list->children[1].get(), 0), "r1");
    EXPECT_EQ(m.DoGetNodeText(m.findRow("text"), 1), "one<BR>two");

    tIxOuter empty;
    m.setaObject(&empty);
    // An empty list shows 0 items with its Add link still after it, so only the first seven
    // characters are compared, and it has no element rows.
    EXPECT_EQ(m.DoGetNodeText(m.findRow("recs"), 1).left(7), "0 items");
    EXPECT_TRUE(m.findRow("recs")->children.empty());
}

TEST_F(IxModelTest, UpdateValuesMarksChangesUntilTheyAreOld)
{
    tIxOuter o;
    txixTree m;
    m.setaObject(&o);
    txixNode* ratio = m.findRow("ratio");
    txixNode* text = m.findRow("text");
    // ratio changes and text becomes empty before a single re-read; mode keeps its value and
    // serves as the row that must stay unmarked.
    o.ratio = 0.75;
    o.text.clear();
    m.UpdateValues();
    EXPECT_EQ(ratio->textAt(1), "0.75");
    EXPECT_TRUE(ratio->data.changed());
    EXPECT_EQ(text->textAt(1), "a") << "an empty text keeps the previous one";
    EXPECT_FALSE(text->data.changed());
    EXPECT_FALSE(m.findRow("mode")->data.changed());

    // The stamp taken at the re-read; changed() compares it with the clock on every call.
    const QDateTime stamped = ratio->data.ChangedTime;
    // Five seconds after the stamp the mark still holds; eleven seconds after it, the mark has
    // gone.
    now = now.addSecs(5);
    EXPECT_TRUE(ratio->data.changed());
    now = now.addSecs(6);
    EXPECT_FALSE(ratio->data.changed());
    // Moving the clock back to one second after the stamp does not bring the mark back, and
    // reading it leaves ChangedTime untouched.
    now = now.addSecs(-10);
    EXPECT_FALSE(ratio->data.changed()) << "once cleared, the mark stays off";
    EXPECT_EQ(ratio->data.ChangedTime, stamped);
    // setChanged(false) stamps ChangedTime with the current clock.
    ratio->data.setChanged(false);
    EXPECT_EQ(ratio->data.ChangedTime, now);
}

TEST_F(IxModelTest, ShownTextChangeFiresValChanged)
{
    struct Counter {
        int n = 0;
        // Counts onValChanged calls; the node argument is not checked.
        void hit(TObject*, txixNode*) { ++n; }
    } counter;
    tIxOuter o;
    txixTree m;
    m.onValChanged = txixValChangedEvent(&counter, &Counter::hit);
    m.setaObject(&o);
    txixNode* ratio = m.findRow("ratio");
    // Two reads of an unchanged text fire nothing, because the event depends on the shown text
    // differing from the last one shown.
    m.DoGetNodeText(ratio, 1);
    m.DoGetNodeText(ratio, 1);
    EXPECT_EQ(counter.n, 0);
    o.ratio = 2;
    m.UpdateValues();
    // After the re-read, the first read of the new text fires once. The next read, with the same
    // text, fires nothing more.
    m.DoGetNodeText(ratio, 1);
    EXPECT_EQ(counter.n, 1);
    m.DoGetNodeText(ratio, 1);
    EXPECT_EQ(counter.n, 1);
}

TEST_F(IxModelTest, ListAddAndRemoveThroughReflection)
{
    tIxOuter o;
    fillRecs(o.recs, 2);
    txixTree m;
    // The element class of a list comes from reflection on the list object.
    EXPECT_EQ(m.GetListType(&o.recs), &tIxRec::staticClass());
    tIxIntList ints;
    // A list of plain integers gets no new element and stays empty, and a non-list object gets
    // none either. Removing from the integer list reports -1.
    EXPECT_EQ(m.AddtoObjectList(&ints), nullptr);
    EXPECT_EQ(ints.Count(), 0);
    EXPECT_EQ(m.AddtoObjectList(&o.Sub), nullptr);
    EXPECT_EQ(m.RemoveFromObjectList(&ints, nullptr), -1);

    // goDoandNotify lets the tree change the list itself. With the options as constructed, the
    // tree only calls the handlers, as NotifyModeOnlyTellsTheHandler shows.
    m.ListAddOption = txixGenericOPtion::goDoandNotify;
    m.ListDeleteOption = txixGenericOPtion::goDoandNotify;
    m.setaObject(&o);
    txixNode* list = m.findRow("recs");
    m.DoAddItem(list->children[0].get()); // an element row adds to its list
    ASSERT_EQ(o.recs.Count(), 3);
    ASSERT_EQ(list->children.size(), 3u);
    // The new element's row comes last and points at the list's new last object. It is editable,
    // becomes the active node, and one made record names its class.
    txixNode* added = list->children[2].get();
    EXPECT_EQ(added->data.ObjectData, o.recs[2]);
    EXPECT_FALSE(added->data.readOnly);
    EXPECT_EQ(m.activeNode(), added);
    EXPECT_EQ(sent("made").size(), 1);

    // The add anchor on the list row adds as well. The fourth element has no name yet, so its row
    // shows unnamed in italics.
    m.DoNodeAnchorClick(list, QStringLiteral("add"));
    ASSERT_EQ(o.recs.Count(), 4);
    EXPECT_EQ(list->children[3]->textAt(0), "<i>unnamed</i>");

    tIxRec* first = o.recs[0];
    // Deleting through an element row removes that row's own object, here the first, together with
    // its row.
    m.DoDeleteItem(list->children[0].get());
    EXPECT_EQ(o.recs.Count(), 3);
    EXPECT_FALSE(o.recs.items.contains(first));
    EXPECT_EQ(list->children.size(), 3u);
    // The Delete anchor on an element row does the same.
    m.DoNodeAnchorClick(list->children[0].get(), QStringLiteral("Delete"));
    EXPECT_EQ(o.recs.Count(), 2);
    EXPECT_EQ(list->children.size(), 2u);
}

TEST_F(IxModelTest, GenericListsAddAndRemoveThroughTheirOwnMethods)
{
    tIxHolder h;
    txixTree m;
    m.ListAddOption = txixGenericOPtion::goDoandNotify;
    m.ListDeleteOption = txixGenericOPtion::goDoandNotify;
    m.setaObject(&h);
    // Each case names the row, the container behind it and the class its new elements must have.
    struct Case {
        const char* name;
        const char* row;
        IObjectContainer* list;
        const ClassInfo* element;
    };
    // A txList of shared-pointer records and a plain object list, both reached through
    // IObjectContainer.
    const std::vector<Case> cases = {
        {"txList of persistent records", "devices", &h.devices, &tIxDevice::staticClass()},
        {"plain object list", "plain", &h.plain, &tIxRec::staticClass()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        txixNode* list = m.findRow(QString::fromLatin1(c.row));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(m.GetListType(list->data.ObjectData), c.element);
        // Two adds from the list row give two elements, two rows and the count text.
        m.DoAddItem(list);
        m.DoAddItem(list);
        ASSERT_EQ(c.list->Count(), 2);
        ASSERT_EQ(list->children.size(), 2u);
        EXPECT_EQ(list->children[1]->data.ObjectData, c.list->ObjectAt(1));
        EXPECT_EQ(&list->children[1]->data.ObjectData->classInfo(), c.element);
        EXPECT_EQ(m.DoGetNodeText(list, 1), "2 items");
        // RemoveFromObjectList changes only the list and returns the count left, here 1. The
        // removed object's row is then dropped with deleteNode, so rows and elements stay in step
        // before the remaining row is deleted through DoDeleteItem.
        EXPECT_EQ(m.RemoveFromObjectList(list->data.ObjectData, c.list->ObjectAt(0)), 1) << "the count left";
        m.deleteNode(list->children[0].get());
        m.DoDeleteItem(list->children[0].get());
        EXPECT_EQ(c.list->Count(), 0);
        EXPECT_TRUE(list->children.empty());
    }
}

TEST_F(IxModelTest, ElementsAddedLaterAppearOnlyAfterARebuild)
{
    tIxOuter o;
    fillRecs(o.recs, 1);
    txixTree m;
    m.setaObject(&o);
    ASSERT_NE(m.findRow("recs/"), nullptr);
    // The active node points into the element rows before the rebuild.
    m.setActiveNode(m.findRow("recs/"));
    // A second record appended after the rows were built.
    fillRecs(o.recs, 1);
    // A re-read refreshes values only and makes no row for the new element. InternalRebuildList
    // makes that row, drops the active node and logs its own name.
    m.UpdateValues();
    EXPECT_EQ(m.findRow("recs")->children.size(), 1u);
    m.InternalRebuildList();
    EXPECT_EQ(m.findRow("recs")->children.size(), 2u);
    EXPECT_EQ(m.activeNode(), nullptr) << "the rows it pointed into are gone";
    EXPECT_TRUE(anyRecordHolds(QStringLiteral("InternalRebuildList")));
}

TEST_F(IxModelTest, NotifyModeOnlyTellsTheHandler)
{
    struct Seen {
        std::vector<std::pair<TObject*, TObject*>> calls;
        // Records each call's object and list. The added and deleted events share this signature,
        // so one handler serves both.
        void hit(TObject*, TObject* o, TObject* list, txixNode*) { calls.push_back({o, list}); }
    } added, deleted;
    tIxOuter o;
    fillRecs(o.recs, 1);
    txixTree m;
    m.onGenericAdded = TObjectInspectorGenericAdded(&added, &Seen::hit);
    m.onGenericDeleted = TObjectInspectorGenericAdded(&deleted, &Seen::hit);
    // ListAddOption and ListDeleteOption stay as constructed; with them the test expects the tree
    // to leave the list alone and only call the handlers.
    m.setaObject(&o);
    txixNode* list = m.findRow("recs");
    // Adding from the list row reports a null object with the list, and deleting an element row
    // reports that element. DoAddItem(nullptr) reports nothing, so each handler runs once and the
    // list still holds its one record.
    m.DoAddItem(list);
    m.DoDeleteItem(list->children[0].get());
    m.DoAddItem(nullptr);
    EXPECT_EQ(o.recs.Count(), 1);
    ASSERT_EQ(added.calls.size(), 1u);
    EXPECT_EQ(added.calls[0], std::make_pair(static_cast<TObject*>(nullptr), static_cast<TObject*>(&o.recs)));
    ASSERT_EQ(deleted.calls.size(), 1u);
    EXPECT_EQ(deleted.calls[0].first, o.recs[0]);
}

TEST_F(IxModelTest, GPAndSP)
{
    tIxCfg cfg;
    txixTree m;
    // GP reads a property by name and gives an empty value for a name the class lacks.
    EXPECT_EQ(m.GP(&cfg, "port").toInt(), 50001);
    EXPECT_TRUE(m.GP(&cfg, "nothing").isEmpty());
    // SP writes through the setter and returns true. For AOG it refuses, returns false and leaves
    // G1; for an unknown name it returns false.
    EXPECT_TRUE(m.SP(&cfg, "port", TValue(50002)));
    EXPECT_EQ(cfg.getPort(), 50002);
    EXPECT_FALSE(m.SP(&cfg, "AOG", TValue(QStringLiteral("x"))));
    EXPECT_EQ(cfg.AOG, "G1");
    EXPECT_FALSE(m.SP(&cfg, "nothing", TValue(1)));
}

TEST_F(IxModelTest, NodeAndColumnData)
{
    tIxCfg cfg;
    txixTree m;
    m.setaObject(&cfg);
    txixNode* port = m.findRow("port");
    // NodeMan returns the same data object for a node on each call.
    EXPECT_EQ(&NodeMan().data(port), &NodeMan().data(port));
    // DrawnHeight is -1 before any paint, and lastText holds one entry per column, two here.
    // Column 2 is out of range until setColumnCount(3) makes room, after which it reads 0.
    EXPECT_EQ(port->data.DrawnHeight, -1);
    EXPECT_FALSE(port->data.changedFlag());
    EXPECT_EQ(port->data.lastText.size(), 2);
    EXPECT_THROW(port->data.DataInteger(2), std::out_of_range);
    m.setColumnCount(3);
    EXPECT_EQ(port->data.DataInteger(2), 0);

    // Column data starts at CW 100, MinCW 100, cwMargin 50 and LastCW 0.
    txColData& c = NodeMan().data(&m, 1);
    EXPECT_EQ(c.getCW(), 100);
    EXPECT_EQ(c.MinCW, 100);
    EXPECT_EQ(c.cwMargin, 50);
    EXPECT_EQ(c.LastCW, 0);
    // The step offsets are added to this left edge, so each rectangle starts that far into column
    // 1.
    const int left = m.columnLeft(1);
    struct Step {
        const char* name;
        float width;
        int offset;
        int cw;
    };
    // The need AddCW weighs is width plus the rectangle's offset from the column's left plus
    // cwMargin, and CW only grows. 30 + 20 + 50 = 100 keeps 100, and 60 + 20 + 50 = 130 grows it.
    // -500 + 0 + 50 leaves 130, and -50 + 0 + 50 = 0 counts as 25, still below 130.
    const std::vector<Step> steps = {
        {"need equal to CW keeps it", 30, 20, 100},
        {"larger need grows it", 60, 20, 130},
        {"negative need never lowers", -500, 0, 130},
        {"need of zero counts as 25", -50, 0, 130},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        c.AddCW(s.width, QRectF(left + s.offset, 0, 10, 10));
        EXPECT_EQ(c.getCW(), s.cw);
    }
    // AddCW never touches LastCW.
    EXPECT_EQ(c.LastCW, 0);
    // The manager's ResetCW brings this column back to its MinCW of 100.
    NodeMan().ResetCW();
    EXPECT_EQ(c.getCW(), 100);
    // A zero need counts as 25 and stays below a MinCW of 100. With MinCW lowered to 10 and a
    // reset, the same call leaves 25. setCW(40) then keeps the replaced 25 in LastCW.
    c.AddCW(-50, QRectF(left, 0, 0, 0));
    c.MinCW = 10;
    c.ResetCW();
    c.AddCW(-50, QRectF(left, 0, 0, 0));
    EXPECT_EQ(c.getCW(), 25);
    c.setCW(40);
    EXPECT_EQ(c.LastCW, 25);
}

TEST_F(IxModelTest, AnObjectThatLeadsBackToItsOwnerIsReadOnce)
{
    // Element rows carry the list's class as context, so a list holding its owner's objects
    // still ends; the owner check stops a property chain that returns to the inspected object.
    tIxOuter o;
    txixTree m;
    m.setaObject(&o.Sub);
    EXPECT_EQ(topNames(m), (QStringList {"AOG", "level"}));
}
