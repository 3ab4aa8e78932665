// Styled controls painted offscreen and probed by pixel: a rectangle with two sides, the four
// corner kinds, a button driven through its looks by real mouse events, a tinted icon, label
// alignments and the wavy underline. Every picture is also saved as a PNG below the build
// folder for a reviewer.
#include "core/reflection/reflect.h"
#include "services/client/icons/txicons.h"
#include "tests/support/pictures.h"
#include "tests/support/recordinglog.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txlabel.h"
#include "ui/controls/tximage.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Returns a QApplication, because these tests create and paint widgets.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// Compares each of red, green, blue and alpha separately and allows up to tolerance (8 by default)
// per channel, so antialiasing and blending do not fail a probe; for example 0xFF05BC00 still
// passes against kGreen, with differences of 5 and 4.
bool near(QRgb got, QRgb want, int tolerance = 8)
{
    return std::abs(qRed(got) - qRed(want)) <= tolerance && std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
        std::abs(qBlue(got) - qBlue(want)) <= tolerance && std::abs(qAlpha(got) - qAlpha(want)) <= tolerance;
}

::testing::AssertionResult pixelIs(const QImage& img, int x, int y, QRgb want)
{
    // Returns a gtest assertion result, so a failing probe prints its coordinates and both colours
    // in hex instead of a bare false.
    const QRgb got = img.pixel(x, y);
    if (near(got, want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is #" << std::hex << got << ", wanted #"
                                         << want;
}

// All four constants have alpha 0xFF, so a probe against them also checks that the pixel is fully
// opaque.
constexpr QRgb kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00C000, kWhite = 0xFFFFFFFF;

TEST(ControlPictures, RectangleWithTopAndBottomOnly)
{
    std::unique_ptr<txRectangle> r(newObject<txRectangle>());
    r->resize(60, 30);
    r->Fill()->SetColor(kGreen);
    r->Stroke()->SetColor(kBlue);
    r->Stroke()->SetThickness(2);
    r->Stroke()->SetKind(TBrushKind::Solid);
    // SetSides limits the 2-pixel solid stroke to the listed sides, so only the first and last
    // rows should be blue.
    r->xBorder()->SetSides({TxSide::Top, TxSide::Bottom});
    const QImage img = renderWidget(*r);
    savePicture(img, QStringLiteral("rectangle-top-bottom"));
    // Rows 0 and 29 are the first and last rows of the 30-pixel-high widget, where the top and
    // bottom strokes must lie.
    EXPECT_TRUE(pixelIs(img, 30, 0, kBlue));
    EXPECT_TRUE(pixelIs(img, 30, 29, kBlue));
    // No side lines, and the fill reaches the left and right edges.
    EXPECT_TRUE(pixelIs(img, 0, 15, kGreen));
    EXPECT_TRUE(pixelIs(img, 59, 15, kGreen));
    EXPECT_TRUE(pixelIs(img, 30, 15, kGreen));
}

TEST(ControlPictures, CornerKinds)
{
    struct Case {
        const char* name;
        TCornerType type;
        bool at4, at8, at11; // filled at (n, n) near the rounded top left corner
    };
    // The three flags are checked at diagonal pixels 4, 7 and 14 in that order. Round fills
    // closest to the corner, Bevel cuts a straight diagonal so pixel 4 stays empty, and the two
    // inner kinds bend inward so only pixel 14 is filled.
    const std::vector<Case> cases = {
        {"round", TCornerType::Round, true, true, true},
        {"bevel", TCornerType::Bevel, false, true, true},
        {"inner-round", TCornerType::InnerRound, false, false, true},
        {"inner-line", TCornerType::InnerLine, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<txRectangle> r(newObject<txRectangle>());
        r->resize(40, 40);
        r->Fill()->SetColor(0xFF000000);
        r->SetXRadius(12);
        r->SetYRadius(12);
        r->SetCornerType(c.type);
        const QImage img = renderWidget(*r);
        savePicture(img, QStringLiteral("corner-") + QString::fromLatin1(c.name));
        // The thresholds leave a gap between alpha 55 and 200, so a half-covered antialiased pixel
        // fails both filled and empty; each probe point must sit clearly inside or clearly outside
        // the shape.
        auto filled = [&](int n) { return qAlpha(img.pixel(n, n)) > 200; };
        auto empty = [&](int n) { return qAlpha(img.pixel(n, n)) < 55; };
        EXPECT_TRUE(empty(0)) << "the corner itself is cut away";
        EXPECT_TRUE(c.at4 ? filled(4) : empty(4));
        EXPECT_TRUE(c.at8 ? filled(7) : empty(7));
        EXPECT_TRUE(c.at11 ? filled(14) : empty(14));
        // The other three corners are rounded too (all four by default).
        EXPECT_TRUE(qAlpha(img.pixel(39, 39)) < 55);
        // The centre (20,20) is filled for every corner kind, so a case that painted nothing
        // cannot pass on its empty probes alone.
        EXPECT_TRUE(qAlpha(img.pixel(20, 20)) > 200);
    }
}

TEST(ControlPictures, OpacityOfTheShapesAround)
{
    std::unique_ptr<txRectangle> outer(newObject<txRectangle>());
    outer->resize(40, 40);
    outer->setOpacity(0.5f);
    // The inner rectangle is a child of outer, so its absolute opacity already reports the
    // parent's 0.5 before it gets any opacity of its own.
    auto* inner = newObject<txRectangle>(outer.get());
    inner->setGeometry(10, 10, 20, 20);
    inner->Fill()->SetColor(kRed);
    EXPECT_FLOAT_EQ(inner->absoluteOpacity(), 0.5f);
    inner->setOpacity(0.5f);
    // Rendering only the inner rectangle still gives an alpha of about 255 × 0.5 × 0.5 ≈ 64, so
    // the parent's opacity is multiplied in, while the red channel stays at 255.
    const QImage img = renderWidget(*inner);
    EXPECT_NEAR(qAlpha(img.pixel(10, 10)), 64, 3);
    EXPECT_EQ(qRed(img.pixel(10, 10)), 255);
}

// The declared size of 24.7 by 24.2 is fractional on purpose; the button test below expects it cut
// down to 24 by 24.
const QByteArray kSquareIcon = "<svg xmlns='http://www.w3.org/2000/svg' width='24.7' height='24.2' viewBox='0 0 24 24'>"
                               "<rect x='2' y='2' width='20' height='20' fill='black'/></svg>";

// Builds an icon carrying the given SVG text, and the caller owns it; the buttons and images below
// are given only its raw pointer.
std::unique_ptr<txIcon> makeIcon(const QByteArray& svg)
{
    std::unique_ptr<txIcon> icon(newObject<txIcon>());
    icon->name = QStringLiteral("square-svg");
    icon->SVG = QString::fromUtf8(svg);
    return icon;
}

// A shown button in a window, so that the pointer's real events reach it.
class ButtonPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window is shown and must be exposed before any test runs, because QTest mouse events
        // only reach a visible widget; the ASSERT in SetUp stops the test if exposure never
        // happens.
        window = std::make_unique<QWidget>();
        window->resize(200, 100);
        button = newObject<txButton>(window.get());
        button->setGeometry(20, 20, 100, 40);
        button->SetText(QStringLiteral("OK"));
        // Each look gets its own fill colour, so a single pixel tells normal, hot and down apart.
        button->Fill()->Normal()->SetColor(kWhite);
        button->Fill()->Hot()->SetColor(kBlue);
        button->Fill()->Down()->SetColor(kRed);
        button->OnClick = TNotifyEvent(&counter, &Counter::hit);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Samples (5,5), near the top-left corner inside the outline, where the centred "OK" text does
    // not reach.
    QRgb fillNow() { return renderWidget(*button).pixel(5, 5); }

    // Derives from TObject so that its member function can be bound into the button's
    // TNotifyEvent.
    struct Counter : TObject {
        int clicks = 0;
        void hit(TObject*) { ++clicks; }
    } counter;
    std::unique_ptr<QWidget> window;
    txButton* button = nullptr;
    // Button-local point in the middle of the 100 by 40 button.
    const QPoint inside {50, 20};
};

TEST_F(ButtonPicture, NormalHotDownFollowTheMouse)
{
    // (190,90) in window coordinates lies outside the button, which covers 20..120 by 20..60, so
    // the button starts in its normal look.
    QTest::mouseMove(window.get(), QPoint(190, 90));
    EXPECT_TRUE(near(fillNow(), kWhite));
    savePicture(renderWidget(*button), QStringLiteral("button-normal"));

    QTest::mouseMove(button, inside);
    EXPECT_TRUE(button->getHot());
    EXPECT_TRUE(near(fillNow(), kBlue));
    savePicture(renderWidget(*button), QStringLiteral("button-hot"));

    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(button->getDown());
    EXPECT_TRUE(near(fillNow(), kRed));
    savePicture(renderWidget(*button), QStringLiteral("button-down"));
    // The outline stays black and the label is drawn over the fill.
    EXPECT_TRUE(pixelIs(renderWidget(*button), 0, 20, 0xFF000000));

    // Releasing while the pointer is still inside counts as one click and returns the button to
    // its hot look, not the normal one.
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(button->getDown());
    EXPECT_TRUE(near(fillNow(), kBlue));
    EXPECT_EQ(counter.clicks, 1);
}

TEST_F(ButtonPicture, ReleaseOutsideIsNoClick)
{
    QTest::mouseMove(button, inside);
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    // (150,30) is button-local and lies beyond its width of 100, so the release happens outside.
    // The press clears and no click is counted, but mButton still records the left button.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_FALSE(button->getDown());
    EXPECT_EQ(counter.clicks, 0);
    EXPECT_EQ(button->mButton, TMouseButton::mbLeft);
}

TEST_F(ButtonPicture, StaysDownUntilTheNextPress)
{
    // With StaysDown set, each full click toggles the down state, and both clicks are counted.
    button->setStaysDown(true);
    QTest::mouseMove(button, inside);
    QTest::mouseClick(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(button->getDown());
    EXPECT_TRUE(near(fillNow(), kRed));
    QTest::mouseMove(window.get(), QPoint(190, 90));
    // The leave handler is also called directly, so the check does not depend on a leave event
    // arriving from the pointer move.
    button->IntMouseLeave();
    EXPECT_TRUE(near(fillNow(), kRed)) << "the down fill stays when the pointer leaves";
    QTest::mouseMove(button, inside);
    QTest::mouseClick(button, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(button->getDown());
    EXPECT_EQ(counter.clicks, 2);
}

TEST(ControlPictures, TintedIconFollowsTheLook)
{
    auto icon = makeIcon(kSquareIcon);
    std::unique_ptr<txButton> b(newObject<txButton>());
    // The normal tint goes through a setter, while the hot and down tints are plain fields that
    // are read when the look changes.
    b->SetIconColor(kRed);
    b->IconHotColor = kBlue;
    b->IconDownColor = kGreen;
    b->setIcon(icon.get());
    // The natural size, cut to whole units; the icon fills the button.
    EXPECT_EQ(b->size(), QSize(24, 24));
    ASSERT_NE(b->Image, nullptr);
    EXPECT_EQ(b->Image->geometry(), QRect(0, 0, 24, 24));
    QImage img = renderWidget(*b);
    savePicture(img, QStringLiteral("icon-red"));
    EXPECT_TRUE(pixelIs(img, 12, 12, kRed));

    // Setting hot and down directly switches the icon tint without any mouse event.
    b->SetHot(true);
    EXPECT_TRUE(pixelIs(renderWidget(*b), 12, 12, kBlue));
    b->SetDown(true);
    EXPECT_TRUE(pixelIs(renderWidget(*b), 12, 12, kGreen));
    // Leaving a pressed button: the fill goes back to normal, the icon keeps the down colour.
    b->IntMouseLeave();
    EXPECT_TRUE(b->getDown());
    EXPECT_TRUE(pixelIs(renderWidget(*b), 12, 12, kGreen));

    // No icon given: picture and size stay.
    b->setIcon(nullptr);
    EXPECT_EQ(b->size(), QSize(24, 24));
    EXPECT_FALSE(b->Image->isEmpty());
}

TEST(ControlPictures, OversizedSvgIsRefusedUnparsed)
{
    QByteArray big = kSquareIcon;
    // MaxIconBytes spaces are inserted between elements, so the text goes over the size limit
    // while its markup stays the same. The icon must then be refused without being parsed.
    big.insert(big.indexOf("<rect"), QByteArray(int(txIcons::MaxIconBytes), ' '));
    auto icon = makeIcon(big);
    RecordingLog log;
    TLogProvider* old = logProvider();
    // The recording log is installed only around setIcon and the old provider is put back right
    // after, so only that call's messages are checked.
    setLogProvider(&log);
    std::unique_ptr<tximage> img(newObject<tximage>());
    img->setIcon(icon.get());
    setLogProvider(old);
    EXPECT_TRUE(img->isEmpty());
    // The icon service's text reaches the log cut to a few hundred characters.
    ASSERT_FALSE(log.calls().empty());
    for (const LogCall& c : log.calls())
        EXPECT_LE(c.value.toString().size(), 400) << c.name.toStdString();
}

TEST(ControlPictures, LabelAlignments)
{
    struct Case {
        const char* name;
        txTextAlign h, v;
    };
    const std::vector<Case> cases = {
        {"leading-leading", txTextAlign::xtLeading, txTextAlign::xtLeading},
        {"center-center", txTextAlign::xtCenter, txTextAlign::xtCenter},
        {"trailing-trailing", txTextAlign::xtTrailing, txTextAlign::xtTrailing},
    };
    const QSize box(200, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The natural size is read while auto-size is still on, then the label is fixed to a 200
        // by 60 box.
        std::unique_ptr<txlabel> l(newObject<txlabel>());
        l->setxText(QStringLiteral("Zelvo"));
        const QSize natural = l->size();
        l->setAutoSize(false);
        l->resize(box);
        l->setHAlign(c.h);
        l->setvAlign(c.v);
        const QImage img = renderWidget(*l);
        savePicture(img, QStringLiteral("label-") + QString::fromLatin1(c.name));
        // The ink's bounding box.
        QRect ink;
        // Each pixel with alpha above 128 adds a 1 by 1 rectangle to the union, so ink ends up as
        // the bounding box of the drawn text.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 128)
                    ink |= QRect(x, y, 1, 1);
        ASSERT_FALSE(ink.isEmpty());
        const double slackX = box.width() - natural.width();
        const double slackY = box.height() - natural.height();
        // The expected offset is 0, half or all of the free space. For example, with a natural
        // width of 50, slackX is 150 and a centred label's ink should start near x 75, within 4
        // pixels.
        const double wantX = c.h == txTextAlign::xtLeading ? 0 : c.h == txTextAlign::xtCenter ? slackX / 2 : slackX;
        const double wantY = c.v == txTextAlign::xtLeading ? 0 : c.v == txTextAlign::xtCenter ? slackY / 2 : slackY;
        EXPECT_NEAR(ink.left(), wantX, 4);
        // The vertical tolerance is looser, half the natural height, because glyph ink starts
        // below the top of the line box; the two checks after it keep the ink's bottom within the
        // line.
        EXPECT_NEAR(ink.top(), wantY, natural.height() / 2.0);
        EXPECT_LE(ink.bottom(), wantY + natural.height());
        EXPECT_GE(ink.bottom(), wantY + natural.height() / 2.0);
    }
}

// Rows below the text's ink that are dark almost across the whole text: a straight underline
// makes at least one, a wave none.
struct UnderlineRows {
    // fullRows counts rows that are dark across more than 80% of the width. inkedRows counts rows
    // with any dark pixel at all.
    int fullRows = 0;
    int inkedRows = 0;
};

UnderlineRows underlineRows(bool italic)
{
    std::unique_ptr<txlabel> l(newObject<txlabel>());
    l->setxText(QStringLiteral("mmmmmmmm"));
    TFontStyles style {TFontStyle::fsUnderline};
    if (italic)
        style.include(TFontStyle::fsItalic);
    l->font()->setSize(24);
    l->font()->setStyle(style);
    // The extra 8 pixels of height leave room below the text for the underline or wave.
    l->resize(l->width(), l->height() + 8);
    const QImage img = renderWidget(*l);
    savePicture(img, italic ? QStringLiteral("label-wavy-underline") : QStringLiteral("label-underline"));
    // The letters "m" end at the baseline; below it there is only the decoration.
    std::unique_ptr<txlabel> plain(newObject<txlabel>());
    plain->setxText(QStringLiteral("mmmmmmmm"));
    plain->font()->setSize(24);
    // A plain label of the same size and text, with no decoration, gives baseBottom, the lowest
    // row with ink. Everything scanned below that row belongs to the decoration.
    plain->resize(l->size());
    const QImage base = renderWidget(*plain);
    int baseBottom = 0;
    for (int y = 0; y < base.height(); ++y)
        for (int x = 0; x < base.width(); ++x)
            if (qAlpha(base.pixel(x, y)) > 128)
                baseBottom = y;
    UnderlineRows r;
    for (int y = baseBottom + 1; y < img.height(); ++y) {
        int dark = 0;
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128)
                ++dark;
        if (dark > 0)
            ++r.inkedRows;
        // The threshold uses integer arithmetic; for a width of 200 it is 160 dark pixels.
        if (dark > img.width() * 8 / 10)
            ++r.fullRows;
    }
    return r;
}

TEST(ControlPictures, ItalicMakesTheUnderlineWavy)
{
    const UnderlineRows solid = underlineRows(false);
    const UnderlineRows wavy = underlineRows(true);
    EXPECT_GE(solid.fullRows, 1);
    EXPECT_EQ(wavy.fullRows, 0);
    // The wave crosses no row almost fully, but it must span at least two rows, so a missing
    // decoration cannot pass as a wave.
    EXPECT_GE(wavy.inkedRows, 2);
}

} // namespace
