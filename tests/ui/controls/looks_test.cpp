// The looks of a styled rectangle: which fill and outline are in force after each step of the
// pointer and the presses (hot, down, stays-down, the refusals of disabled states), and what
// the rectangle copies into the brushes it paints with.
#include "core/reflection/reflect.h"
#include "ui/controls/txshape.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// Tests which looks a styled rectangle shows. A table of cases each builds a fresh rectangle, sets
// its stays-down and hot switches, gives it distinct fill colours and replays pointer and press
// steps. It then reads the fill brush the rectangle paints with and its down flag. Other tests
// cover the default painted brushes, stroke states that count only once given a kind, a brush
// refusing some state switches while counting its change notices, the border and radius setters
// with repaint counting, and lookup of the class and its properties by name.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// One colour per fill state. They only need to differ from each other, so the painted colour alone
// tells which state is in force.
constexpr quint32 kNormal = 0xFF101010, kHot = 0xFF202020, kDown = 0xFF303030;

// Takes ownership of newObject's result, so each case's rectangle is deleted at the end of its
// loop pass.
std::unique_ptr<txRectangle> makeRect()
{
    return std::unique_ptr<txRectangle>(newObject<txRectangle>());
}

// Distinct fill looks so that the painted colour names the state in force.
void giveLooks(txRectangle& r)
{
    r.Fill()->Normal()->SetColor(kNormal);
    r.Fill()->Hot()->SetColor(kHot);
    r.Fill()->Down()->SetColor(kDown);
}

// One table row. staysDown and enableHot are set before any step, steps run in order, and fill and
// down are the expected painted fill colour and down flag afterwards.
struct StepCase {
    const char* name;
    bool staysDown;
    bool enableHot;
    std::vector<std::function<void(txRectangle&)>> steps;
    quint32 fill;
    bool down;
};

// These step helpers drive the pointer hooks directly, and press and release only set the down
// flag.
void enter(txRectangle& r)
{
    r.IntMouseEnter();
}
void leave(txRectangle& r)
{
    r.IntMouseLeave();
}
void press(txRectangle& r)
{
    r.SetDown(true);
}
void release(txRectangle& r)
{
    r.SetDown(false);
}

TEST(RectangleLooks, FillFollowsPointerAndPresses)
{
    // With enter, press and leave, and without staysDown, the fill drops back to kNormal while
    // down stays true. With staysDown the Down look is kept. When hot is switched off, entering
    // keeps Normal, but pressing still reaches Down.
    const std::vector<StepCase> cases = {
        {"untouched is normal", false, true, {}, kNormal, false},
        {"entering is hot", false, true, {enter}, kHot, false},
        {"leaving is normal again", false, true, {enter, leave}, kNormal, false},
        {"pressing is down", false, true, {enter, press}, kDown, true},
        {"releasing inside is hot", false, true, {enter, press, release}, kHot, false},
        {"leaving while pressed shows normal, still down", false, true, {enter, press, leave}, kNormal, true},
        {"stays down after leaving", true, true, {enter, press, leave}, kDown, true},
        {"stays down ignores hot", true, true, {press, enter}, kDown, true},
        {"stays down released comes up", true, true, {enter, press, release}, kHot, false},
        {"hot switched off keeps normal", false, false, {enter}, kNormal, false},
        {"hot switched off still presses", false, false, {enter, press}, kDown, true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = makeRect();
        // Both switches are set before the looks and the steps, so every step runs under them.
        r->setStaysDown(c.staysDown);
        r->EnableHot = c.enableHot;
        giveLooks(*r);
        for (const auto& step : c.steps)
            step(*r);
        // Reads FMXFill, the brush actually painted, rather than the state objects, so this also
        // checks what the active state copies into it.
        EXPECT_EQ(r->FMXFill().color, c.fill);
        EXPECT_EQ(r->FMXFill().kind, TBrushKind::Solid);
        EXPECT_EQ(r->getDown(), c.down);
    }
}

TEST(RectangleLooks, UntouchedLooksPaintWithTheShapeBrushes)
{
    auto r = makeRect();
    // With no looks given, the painted fill is the default colour and the outline is a solid
    // stroke of thickness 1.
    EXPECT_EQ(r->FMXFill().color, 0xFFE0E0E0u);
    EXPECT_EQ(r->FMXStroke().color, 0xFF000000u);
    EXPECT_EQ(r->FMXStroke().kind, TBrushKind::Solid);
    EXPECT_EQ(r->FMXStroke().thickness, 1.f);
    // Fill states start enabled: entering switches to the (white) hot fill.
    r->IntMouseEnter();
    EXPECT_EQ(r->FMXFill().color, 0xFFFFFFFFu);
}

TEST(RectangleLooks, StrokeStatesCountOnlyOnceGivenAValue)
{
    auto r = makeRect();
    // A colour enables the Normal stroke state but leaves its kind None, so no outline is painted
    // until SetKind. The thickness was never set and reads 0.
    r->Stroke()->SetColor(0xFF00FF00);
    // The Normal state is enabled but still of kind None: no outline.
    EXPECT_TRUE(r->Stroke()->Normal()->enabled);
    EXPECT_EQ(r->FMXStroke().kind, TBrushKind::None);
    r->Stroke()->SetKind(TBrushKind::Solid);
    EXPECT_EQ(r->FMXStroke().kind, TBrushKind::Solid);
    EXPECT_EQ(r->FMXStroke().color, 0xFF00FF00u);
    EXPECT_EQ(r->FMXStroke().thickness, 0.f);
    r->Stroke()->SetThickness(3);
    EXPECT_EQ(r->FMXStroke().thickness, 3.f);

    // The Hot outline was never set: entering keeps the Normal one.
    r->IntMouseEnter();
    EXPECT_EQ(r->Stroke()->Active(), r->Stroke()->Normal());
    r->IntMouseLeave();
    // Once Hot has both a colour and a kind, it counts. Re-entering after the leave switches the
    // painted outline to that colour.
    r->Stroke()->Hot()->SetColor(0xFFFF0000);
    r->Stroke()->Hot()->SetKind(TBrushKind::Solid);
    r->IntMouseEnter();
    EXPECT_EQ(r->FMXStroke().color, 0xFFFF0000u);
    // Pressing leaves the outline as it is.
    r->SetDown(true);
    EXPECT_EQ(r->FMXStroke().color, 0xFFFF0000u);
}

TEST(RectangleLooks, SetActiveRefusals)
{
    auto brush = std::unique_ptr<txBrush>(newObject<txBrush>());
    int fired = 0;
    std::function<void(TObject*)> count = [&](TObject*) { ++fired; };
    // A TObject subclass, so TNotifyEvent can bind a member function. hit forwards each change
    // notice to count, which raises fired.
    struct Counter : TObject {
        std::function<void(TObject*)>* f = nullptr;
        void hit(TObject* s) { (*f)(s); }
    } counter;
    counter.f = &count;
    brush->onChanged = TNotifyEvent(&counter, &Counter::hit);

    brush->Hot()->enabled = false;
    brush->SetActive(brush->Hot());
    EXPECT_EQ(brush->Active(), brush->Normal()) << "a disabled state is refused";
    EXPECT_EQ(fired, 0);

    // Down is accepted while StaysDown is off, and once StaysDown is set a move to Normal is
    // refused. fired ends at 2: one for the switch to Down and one for the final switch back to
    // Normal. The refused calls send nothing.
    brush->SetActive(brush->Down());
    brush->StaysDown = true;
    brush->SetActive(brush->Normal());
    EXPECT_EQ(brush->Active(), brush->Down()) << "Down with StaysDown is kept";
    brush->StaysDown = false;
    brush->SetActive(brush->Normal());
    EXPECT_EQ(brush->Active(), brush->Normal());
    EXPECT_EQ(fired, 2);

    // A change of a state that is not in force is not passed on.
    brush->Hot()->SetColor(0xFF123456);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(brush->Hot()->enabled) << "a setter enables its state";
    // Normal is in force again, so its change is passed on and fired goes from 2 to 3.
    brush->Normal()->SetColor(0xFF654321);
    EXPECT_EQ(fired, 3);
}

TEST(RectangleLooks, BorderSetsSidesCornersAndRadius)
{
    auto r = makeRect();
    r->xBorder()->SetSides({TxSide::Top, TxSide::Bottom});
    r->xBorder()->SetCorners({txCorner::TopLeft});
    // One SetRadius sets both the X and the Y radius.
    r->xBorder()->SetRadius(7);
    EXPECT_EQ(r->getSides(), TxSides({TxSide::Top, TxSide::Bottom}));
    EXPECT_EQ(r->getCorners(), txCorners({txCorner::TopLeft}));
    EXPECT_EQ(r->getXRadius(), 7.f);
    EXPECT_EQ(r->getYRadius(), 7.f);
}

TEST(RectangleLooks, RadiusStoredWithoutLimitAndTinyChangesIgnored)
{
    auto r = makeRect();
    r->resize(20, 20);
    // 1000 is far beyond the 20x20 size, yet the value is kept as given.
    r->SetXRadius(1000);
    EXPECT_EQ(r->getXRadius(), 1000.f);
    const int before = r->repaintRequests();
    // A change of 0.00005 is ignored by the setter: the value stays 1000 and no repaint is
    // requested.
    r->SetXRadius(1000.00005f);
    EXPECT_EQ(r->getXRadius(), 1000.f);
    EXPECT_EQ(r->repaintRequests(), before);
    r->SetCornerType(TCornerType::Round);
    EXPECT_EQ(r->repaintRequests(), before) << "an equal value changes nothing";
    // The preceding Round call asked for no repaint, so Round was already in force; Bevel differs
    // and asks for exactly one.
    r->SetCornerType(TCornerType::Bevel);
    EXPECT_EQ(r->repaintRequests(), before + 1);
}

TEST(RectangleLooks, ReflectedByName)
{
    // Creates the rectangle by its registered class name. Fill must read back as an object, and
    // CornerType must report its enum type name.
    std::unique_ptr<TObject> o(createObjectByName(u"txRectangle"));
    ASSERT_NE(o, nullptr);
    const PropInfo* fill = o->classInfo().property(u"Fill");
    ASSERT_NE(fill, nullptr);
    EXPECT_NE(fill->get(o.get()).toObject(), nullptr);
    const PropInfo* corners = o->classInfo().property(u"CornerType");
    ASSERT_NE(corners, nullptr);
    EXPECT_EQ(corners->typeName(), QStringLiteral("TCornerType"));
}

} // namespace
