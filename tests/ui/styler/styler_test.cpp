// The styler against a "Styles" folder holding the program's two styles and a touch style: the
// sorted list, the current style kept or dropped on reload, every colour role with a style in
// force (colour and status) and with none (logged, false, colour kept), the kind overloads,
// buttons taking the current style's colours, and the text styles' defaults.
#include "core/reflection/reflect.h"
#include "core/thread/tthread.h"
#include "tests/support/pictures.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txlabel.h"
#include "ui/styler/tstyles.h"
#include "ui/styler/txappstyle.h"
#include "ui/styler/txstyler.h"

#include <QApplication>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Returns a full QApplication rather than a core one, because the buttons, labels and QFontInfo
// used below need a GUI application.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// Each test points the shared styles object at a Styles folder under its own test home; TearDown
// puts the shared state back, since xStyles() and xStyler() live on between tests.
class StylerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = home.file(QStringLiteral("Styles"));
        // Copies the two shipped styles under their file names; the tests find them by description
        // ("Blue Sky", "Dark"), which is not the file name.
        for (const char* name : {"Blue_Sky.style", "Dark_win.style"}) {
            ASSERT_TRUE(writeFile(dir + u'/' + QLatin1String(name),
                                  readFile(sourcePath(QStringLiteral("assets/styles/") + QLatin1String(name)))));
        }
        // A copy of Blue Sky under a touch name: ListIsSortedAndSkipsTouchStyles expects it left
        // out, so only two styles load.
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/Light_touch.style"),
                              readFile(sourcePath(QStringLiteral("assets/styles/Blue_Sky.style")))));
        // A file that is not a style, in the same folder, so loading has to pass over it.
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/notes.txt"), "not a style"));
        // Must be set before any LoadStyles call, or the list would be read from another folder.
        xStyles().Dir = dir;
    }

    void TearDown() override
    {
        // The platform style goes back in force before CurrentStyle and the lists are emptied, and
        // Color2 is reset because KindOverloads turns it on.
        StyleManager::setActiveStyle(StyleManager::platformStyle());
        xStyles().CurrentStyle = nullptr;
        xStyles().StylesList.clear();
        xStyles().styles.clear();
        xStyler().Color2 = false;
    }

    // Linear search by Description over the loaded styles; nullptr when none matches, e.g. after
    // the file was removed and the styles reloaded.
    tStyleInfo* style(const QString& description)
    {
        for (const auto& s : xStyles().styles)
            if (s->Description == description)
                return s.get();
        return nullptr;
    }

    // Reloads first, so a style file written by the test itself (Sparse, Broken) is seen.
    tStyleInfo* activate(const QString& description)
    {
        xStyles().LoadStyles();
        tStyleInfo* s = style(description);
        // EXPECT rather than ASSERT, as this helper returns a value; callers ASSERT_NE on the
        // nullptr it gives back on failure.
        EXPECT_NE(s, nullptr);
        if (s) {
            EXPECT_TRUE(s->SetActive());
        }
        return s;
    }

    TestHome home;
    QString dir;
    // Collects the error lines that several tests compare exactly, so an extra error fails them.
    InstalledLog log;
};

TEST_F(StylerTest, ListIsSortedAndSkipsTouchStyles)
{
    xStyles().LoadStyles();
    // Sorted by description with the touch style and notes.txt left out, so the list is Blue Sky
    // then Dark.
    EXPECT_EQ(xStyles().StylesListNames(), QStringList({QStringLiteral("Blue Sky"), QStringLiteral("Dark")}));
    EXPECT_TRUE(xStyles().Loaded);
    EXPECT_EQ(xStyles().styles.size(), 2u);
    ASSERT_NE(style(QStringLiteral("Dark")), nullptr);
    EXPECT_EQ(style(QStringLiteral("Dark"))->Filename, dir + QStringLiteral("/Dark_win.style"));
    EXPECT_EQ(style(QStringLiteral("Dark"))->Name, QStringLiteral("Dark"));
    // Index 1 is Dark because it is second in sorted order.
    EXPECT_EQ(xStyles().StylesListObject(1), style(QStringLiteral("Dark")));
    EXPECT_EQ(xStyles().CurrentStyle, nullptr);
}

TEST_F(StylerTest, ReloadKeepsTheCurrentStyleWhileItsFileIsThere)
{
    activate(QStringLiteral("Dark"));
    // The file is still there, so the reload has to find the style in force again and keep it
    // current.
    xStyles().LoadStyles();
    ASSERT_NE(xStyles().CurrentStyle, nullptr);
    EXPECT_EQ(xStyles().CurrentStyle->Description, QStringLiteral("Dark"));
    // The style in force is still found, so lookups keep working.
    quint32 c = 0;
    EXPECT_TRUE(xStyler().GetColor(txColor::xctText, c));
    EXPECT_EQ(c, 0xFFE6E6E6u);

    // With its file gone, the next reload has nothing to match the current style to and clears it.
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/Dark_win.style")));
    xStyles().LoadStyles();
    EXPECT_EQ(xStyles().CurrentStyle, nullptr);
    EXPECT_EQ(xStyles().StylesListNames(), QStringList({QStringLiteral("Blue Sky")}));
}

struct RoleCase {
    txColor role;
    quint32 color;
};

// Activates Blue Sky and checks every colour role against its expected value, its status and, for
// one role, where the colour was read from.
TEST_F(StylerTest, EveryRoleWithAStyleInForce)
{
    tStyleInfo* blue = activate(QStringLiteral("Blue Sky"));
    ASSERT_NE(blue, nullptr);
    // Writes the four button pictures the active style built, under probe names, alongside the
    // colour checks.
    savePicture(blue->bmpNormal, QStringLiteral("probe-normal"));
    savePicture(blue->bmpHot, QStringLiteral("probe-hot"));
    savePicture(blue->bmpDown, QStringLiteral("probe-down"));
    savePicture(blue->bmpPressed, QStringLiteral("probe-pressed"));
    const std::vector<RoleCase> cases = {
        {txColor::xcBorder, 0xFF9DB3C8},
        {txColor::xcLine, 0xFF6B93B8},
        {txColor::xcButtonNormal, 0xFFE3EEF8},
        {txColor::xcButtonDown, 0xFF3D8BD4},
        {txColor::xcButtonHot, 0xFFCFE2F3},
        {txColor::xcButtonFocused, 0xFFCFE2F3},
        {txColor::xctButtonNormal, 0xFF1B2B3A},
        {txColor::xctButtonDown, 0xFFFFFFFF},
        {txColor::xctButtonHot, 0xFF0B3D6B},
        {txColor::xctButtonFocused, 0xFF0B3D6B},
        {txColor::xcButtonStroke, 0xFF2F6FA8},
        {txColor::XcSelected, 0xFF3D8BD4},
        {txColor::xcSelectedTo, 0xFF2A6FB0},
        {txColor::xcHL, 0xFF9EC4E6},
        {txColor::xctSelected, 0xFF0B3D6B},
        {txColor::xctHL, 0xFF0B3D6B},
        {txColor::xcBG, 0xFFF4F8FC},
        {txColor::xcBGTo, 0xFFDDE8F3},
        {txColor::xcAltBG, 0xFFE9F1F9},
        {txColor::xcAltBGTo, 0xFFD3E2F1},
        {txColor::xcPanel, 0xFFCFE2F3},
        {txColor::xctText, 0xFF1B2B3A},
        {txColor::xcHeader, 0xFFCFE2F3},
        {txColor::xcHeaderTo, 0xFFB4D0EA},
    };
    // The table must have one row per txColor role, so a role added to the enum without a row
    // fails here.
    ASSERT_EQ(int(cases.size()), zrEnumInfo(static_cast<txColor*>(nullptr)).count());
    const EnumInfo& names = zrEnumInfo(static_cast<txColor*>(nullptr));
    for (const RoleCase& c : cases) {
        SCOPED_TRACE(names.nameOf(int(c.role)).toStdString());
        // Preset to an odd value so a GetColor that leaves it untouched cannot pass by chance.
        quint32 got = 0x12345678;
        EXPECT_TRUE(xStyler().GetColor(c.role, got));
        EXPECT_EQ(got, c.color) << std::hex << got;
        EXPECT_EQ(blue->Info(c.role)->Status, txStyleStatus::Found);
    }
    // The hot button text colour comes from the button's text object, not from a shape.
    EXPECT_EQ(blue->Info(txColor::xctButtonHot)->Source, QStringLiteral("ButtonStyleTextObject"));
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
}

TEST_F(StylerTest, StyleResourceByName)
{
    // Before any style is activated the platform's style is in force, and it answers no element.
    EXPECT_FALSE(xStyler().GS(QStringLiteral("header")).has_value()) << "the platform's own style has no elements";
    tStyleInfo* blue = activate(QStringLiteral("Blue Sky"));
    ASSERT_NE(blue, nullptr);
    // The button read for the colours is gone once activation returns.
    EXPECT_EQ(blue->StylerButton, nullptr) << "the probe lives only while it is read back";
    // Asked as "Header" here and "header" above; only the style in force decides whether it is
    // found.
    const auto header = xStyler().GS(QStringLiteral("Header"));
    ASSERT_TRUE(header.has_value());
    // A fill gives two colours (from and to), a stroke one.
    EXPECT_EQ(header->value(QStringLiteral("fill")), (std::vector<quint32> {0xFFCFE2F3, 0xFFB4D0EA}));
    EXPECT_EQ(header->value(QStringLiteral("stroke")), (std::vector<quint32> {0xFF6B93B8}));
    EXPECT_FALSE(xStyler().GS(QStringLiteral("toolbar")).has_value());
    // With no style in force at all, the same lookup finds nothing again.
    StyleManager::setActiveStyle(nullptr);
    EXPECT_FALSE(xStyler().GS(QStringLiteral("header")).has_value());
}

TEST_F(StylerTest, TextShapeGivesItsFontColourForNormal)
{
    tStyleInfo* dark = activate(QStringLiteral("Dark"));
    ASSERT_NE(dark, nullptr);
    quint32 c = 0;
    EXPECT_TRUE(xStyler().GetColor(txColor::xctButtonNormal, c));
    EXPECT_EQ(c, 0xFFE6E6E6u);
    // In Dark the normal button text colour is read from a TextShape.
    EXPECT_EQ(dark->Info(txColor::xctButtonNormal)->Source, QStringLiteral("TextShape"));
    EXPECT_TRUE(xStyler().GetColor(txColor::xctButtonDown, c));
    EXPECT_EQ(c, 0xFFFFFFFFu);
}

TEST_F(StylerTest, AStyleWithoutTheElement)
{
    // A style whose only entry is a text colour, so the border element is missing.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/Sparse.style"), R"({"text": {"color": "#FF010203"}})"));
    tStyleInfo* sparse = activate(QStringLiteral("Sparse"));
    ASSERT_NE(sparse, nullptr);
    // Preset: on failure GetColor must leave it as it was.
    quint32 c = 0xFFABCDEF;
    EXPECT_FALSE(xStyler().GetColor(txColor::xcBorder, c));
    EXPECT_EQ(c, 0xFFABCDEFu);
    EXPECT_EQ(sparse->Info(txColor::xcBorder)->Status, txStyleStatus::NotFound);
    EXPECT_TRUE(log.errors().contains(QStringLiteral("Cannot get color = xcBorder")))
        << log.errors().join(u'\n').toStdString();
    // The button text colour is written whatever the outcome.
    EXPECT_FALSE(xStyler().GetColor(txColor::xctButtonNormal, c));
    EXPECT_EQ(c, 0u);
}

TEST_F(StylerTest, NoStyleInForce)
{
    // No style was ever activated, so CurrentStyle is null and the first message is logged.
    quint32 c = 0xFFABCDEF;
    EXPECT_FALSE(xStyler().GetColor(txColor::xcBorder, c));
    EXPECT_EQ(c, 0xFFABCDEFu);
    EXPECT_EQ(log.errors(), QStringList({QStringLiteral("SI NOT ASSIGNED")}));

    log.clear();
    // With a current style but no active style object, the second message is logged instead.
    StyleManager::setActiveStyle(nullptr);
    EXPECT_FALSE(xStyler().GetColor(txColor::xcButtonNormal, c));
    EXPECT_EQ(c, 0xFFABCDEFu);
    EXPECT_EQ(log.errors(), QStringList({QStringLiteral("SO NOT ASSIGNED")}));

    // The kind overloads answer 0 for every kind.
    for (int k = 0; k < zrEnumInfo(static_cast<TXStyleColor*>(nullptr)).count(); ++k) {
        // Every kind is asked, so a kind that answers a colour with nothing in force fails with
        // its number.
        EXPECT_EQ(xStyler().GetColor(TXStyleColor(k)), 0u) << k;
    }
    for (int k = 0; k < zrEnumInfo(static_cast<TxStyleFont*>(nullptr)).count(); ++k) {
        EXPECT_EQ(xStyler().GetColor(TxStyleFont(k)), 0u) << k;
    }
}

TEST_F(StylerTest, KindOverloads)
{
    // Pins the kind counts and one position; the loops in NoStyleInForce walk these counts.
    EXPECT_EQ(zrEnumInfo(static_cast<TXStyleColor*>(nullptr)).count(), 30);
    EXPECT_EQ(zrEnumInfo(static_cast<TxStyleFont*>(nullptr)).count(), 85);
    EXPECT_EQ(int(TxStyleFont::sfToolItemTextSelected), 77);

    tStyleInfo* blue = activate(QStringLiteral("Blue Sky"));
    ASSERT_NE(blue, nullptr);
    struct ColorCase {
        TXStyleColor kind;
        bool color2;
        quint32 want;
    };
    // Color2 asks for a kind's second colour: scButtonPressed and scPanel have one, a disabled
    // button and the window give 0.
    const std::vector<ColorCase> colors = {
        {TXStyleColor::scBorder, false, 0xFF9DB3C8},
        {TXStyleColor::scButtonHot, false, 0xFFCFE2F3},
        {TXStyleColor::scButtonPressed, false, 0xFF3D8BD4},
        {TXStyleColor::scButtonPressed, true, 0xFF2A6FB0},
        {TXStyleColor::scEdit, false, 0xFFFFFFFF},
        {TXStyleColor::scPanel, false, 0xFFF4F8FC},
        {TXStyleColor::scPanel, true, 0xFFDDE8F3},
        {TXStyleColor::scWindow, false, 0xFFEEF4FA},
        {TXStyleColor::scTreeView, false, 0xFFE3EEF8},
        {TXStyleColor::scButtonDisabled, false, 0},
        {TXStyleColor::scWindow, true, 0},
    };
    for (const ColorCase& c : colors) {
        SCOPED_TRACE(int(c.kind));
        xStyler().Color2 = c.color2;
        EXPECT_EQ(xStyler().GetColor(c.kind), c.want);
    }
    // Asking scWindow's second colour records NotFound on its info, and the value is ignored here.
    xStyler().Color2 = true;
    xStyler().GetColor(TXStyleColor::scWindow);
    EXPECT_EQ(blue->Info(TXStyleColor::scWindow)->Status, txStyleStatus::NotFound) << "a single colour has no second";
    xStyler().Color2 = false;

    EXPECT_EQ(xStyler().GetColor(TxStyleFont::sfButtonTextPressed), 0xFFFFFFFFu);
    EXPECT_EQ(xStyler().GetColor(TxStyleFont::sfButtonTextNormal), 0xFF1B2B3Au);
    EXPECT_EQ(xStyler().GetColor(TxStyleFont::sfCaptionTextInactive), 0xFF1B2B3Au);
    // The recorded source keeps its leading space as it stands.
    EXPECT_EQ(blue->Info(TxStyleFont::sfCaptionTextInactive)->Source, QStringLiteral(" xGetStyleTextColor"));
    EXPECT_EQ(xStyler().GetColor(TxStyleFont::sfToolItemTextSelected), 0xFF1B2B3Au);
    // Disabled texts answer 0 with Blue Sky in force.
    EXPECT_EQ(xStyler().GetColor(TxStyleFont::sfTreeItemTextDisabled), 0u);
    EXPECT_EQ(xStyler().GetColor(TxStyleFont::sfButtonTextDisabled), 0u);
}

TEST_F(StylerTest, NewButtonsTakeTheCurrentStylesColours)
{
    activate(QStringLiteral("Dark"));
    // A button takes its stroke, fills and label colour from the current style when it is created.
    std::unique_ptr<txButton> styled(newObject<txButton>());
    EXPECT_EQ(styled->Stroke()->getcolor(), 0xFF5A6169u);
    EXPECT_EQ(styled->Fill()->getcolor(), 0xFF33383Du);
    EXPECT_EQ(styled->HotFill()->getcolor(), 0xFF3F454Bu);
    EXPECT_EQ(styled->DownFIll()->getcolor(), 0xFF3B6EA5u);
    EXPECT_EQ(styled->lbl->getFontColor(), 0xFFE6E6E6u);

    // Cleared directly, without SetActive, so the next button is built with no current style.
    xStyles().CurrentStyle = nullptr;
    std::unique_ptr<txButton> plain(newObject<txButton>());
    // With no current style the button keeps a black stroke and label and a white fill.
    EXPECT_EQ(plain->Stroke()->getcolor(), 0xFF000000u);
    EXPECT_EQ(plain->Fill()->getcolor(), 0xFFFFFFFFu);
    EXPECT_EQ(plain->lbl->getFontColor(), 0xFF000000u);
}

TEST_F(StylerTest, ActivatedFromAnotherThreadRunsOnTheUiThread)
{
    xStyles().LoadStyles();
    tStyleInfo* blue = style(QStringLiteral("Blue Sky"));
    ASSERT_NE(blue, nullptr);
    std::atomic<int> result {-1};
    // SetActive is called from a worker thread; the test expects it to finish on this thread.
    std::thread worker([&] { result = blue->SetActive() ? 1 : 0; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Pumps CheckSynchronize(20) until the worker stores its answer or ten seconds pass, so the
    // hand-over can run here.
    while (result < 0 && std::chrono::steady_clock::now() < deadline)
        TThread::CheckSynchronize(20);
    // Joined before the checks so the lambda's references to blue and result are not used past
    // this point.
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(xStyles().CurrentStyle, blue);
    // The pressed picture exists only if activation really ran.
    EXPECT_FALSE(blue->bmpPressed.isNull());
    quint32 c = 0;
    EXPECT_TRUE(xStyler().GetColor(txColor::xcButtonDown, c));
    EXPECT_EQ(c, 0xFF3D8BD4u);
}

TEST_F(StylerTest, BrokenStyleFileIsRefused)
{
    // A colour that cannot be parsed, so loading the style has to fail.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/Broken.style"), R"({"text": {"color": "blue-ish"}})"));
    xStyles().LoadStyles();
    tStyleInfo* broken = style(QStringLiteral("Broken"));
    ASSERT_NE(broken, nullptr);
    // Refused: no current style is set and the platform style stays in force.
    EXPECT_FALSE(broken->SetActive());
    EXPECT_EQ(xStyles().CurrentStyle, nullptr);
    EXPECT_EQ(StyleManager::activeStyle(), StyleManager::platformStyle());
    ASSERT_EQ(log.errors().size(), 1);
    // Exactly one error is logged, naming the key that failed.
    EXPECT_TRUE(log.errors()[0].startsWith(QStringLiteral("Load = text.color"))) << log.errors()[0].toStdString();
}

TEST(AppStyle, Defaults)
{
    std::unique_ptr<txAppStyle> s(newObject<txAppStyle>());
    struct FontCase {
        const char* name;
        txFont* font;
        float size;
        bool bold;
    };
    // h4 is the only bold font and the only one left in the default family; the others get the
    // named family.
    const std::vector<FontCase> fonts = {
        {"h1", s->h1(), 18, false}, {"h2", s->h2(), 16, false}, {"h3", s->h3(), 14, false},
        {"h4", s->h4(), 12, true},  {"b1", s->b1(), 12, false},
    };
    const QString yahei = QStringLiteral("Microsoft YaHei UI");
    for (const FontCase& f : fonts) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.font->getSize(), f.size);
        EXPECT_EQ(f.font->getStyle().contains(TFontStyle::fsBold), f.bold);
        EXPECT_EQ(f.font->getFamily(), f.font == s->h4() ? QFont().family() : yahei);
    }
    // Fonts lists h1, h2, h3 and b1, without h4.
    EXPECT_EQ(s->Fonts, (QList<txFont*> {s->h1(), s->h2(), s->h3(), s->b1()}));
    EXPECT_EQ(s->I1, (TxPoint {128, 128}));
    EXPECT_EQ(s->i2, (TxPoint {64, 64}));
    EXPECT_EQ(s->i3, (TxPoint {32, 23}));
    EXPECT_EQ(s->i4, (TxPoint {16, 16}));

    // An empty family and size -1 change nothing: h1 keeps its family and 18.
    s->allFonts(QString(), -1);
    EXPECT_EQ(s->h1()->getFamily(), yahei);
    EXPECT_EQ(s->h1()->getSize(), 18.f);
    // A family and size go to every font in Fonts; h4, outside it, keeps 12.
    s->allFonts(QStringLiteral("DejaVu Serif"), 20);
    EXPECT_EQ(s->h2()->getFamily(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(s->b1()->getSize(), 20.f);
    EXPECT_EQ(s->h4()->getSize(), 12.f) << "h4 is not among the fonts";
}

TEST(AppStyle, MissingFamilyFallsBackButKeepsItsName)
{
    // A family that may not be installed: the label keeps the requested name in its settings.
    std::unique_ptr<txlabel> l(newObject<txlabel>());
    l->font()->setFamily(QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(l->textSettings().family, QStringLiteral("Microsoft YaHei UI"));
    // QFontInfo reports the family actually used, which must be some real family.
    const QFontInfo used(fontOf(l->textSettings()));
    EXPECT_FALSE(used.family().isEmpty());
    l->setxText(QStringLiteral("Text"));
    EXPECT_GT(l->width(), 0) << "the text is still measured and drawn";
}

} // namespace
