// The image scaler on a real widget tree: every pass scales from the geometry and fonts
// recorded at creation, so any path of resizes that ends at the starting size gives back the
// design exactly; the two factors are independent; odd sizes and freed or re-entering
// controls do no harm.
#include "core/reflection/reflect.h"
#include "ui/controls/pictureview.h"
#include "ui/controls/tximagescaler.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

const QSize kDesign(400, 200);
const QByteArray kArt = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 400 200' width='400' height='200'>"
                        "<rect width='400' height='200' fill='#333'/></svg>";

// A widget that runs a hook from its own resize, as a control might that reacts to its size.
class ResizeHook : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> hook;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (auto h = std::exchange(hook, nullptr))
            h();
    }
};

// A shown picture with controls at design places: plain controls, labels with their own
// font sizes, a container with a control and a label inside, and a timer (not a control).
class ImageScalerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        picture = new PictureView(window.get());
        picture->setSvg(kArt);
        picture->setGeometry(QRect(QPoint(10, 10), kDesign));

        button = new QWidget(picture);
        button->setGeometry(13, 17, 41, 49);
        title = new QLabel(QStringLiteral("Title"), picture);
        title->setGeometry(101, 7, 123, 29);
        setPixelFont(title, 20);
        dial = new QWidget(picture);
        dial->setGeometry(250, 60, 113, 121);
        value = new QLabel(QStringLiteral("42"), dial);
        value->setGeometry(15, 15, 83, 91);
        setPixelFont(value, 34);
        knob = new QWidget(dial);
        knob->setGeometry(0, 91, 113, 30);
        timer = new QTimer(picture);

        window->show();
        for (QWidget* w : controls())
            design.push_back({w, w->geometry(), fontPixels(w)});
    }

    void attach()
    {
        scaler.reset(newObject<txImageScaler>(picture));
        txImageScaler* s = scaler.get();
        picture->onResize = [s](QWidget* sender) { s->doResize(sender); };
    }

    void TearDown() override { picture->onResize = nullptr; }

    static void setPixelFont(QLabel* l, int px)
    {
        QFont f = l->font();
        f.setPixelSize(px);
        l->setFont(f);
    }
    static int fontPixels(QWidget* w)
    {
        auto* l = qobject_cast<QLabel*>(w);
        return l ? l->font().pixelSize() : 0;
    }

    std::vector<QWidget*> controls() const { return {button, title, dial, value, knob}; }

    void expectDesign()
    {
        for (const auto& d : design) {
            SCOPED_TRACE(d.control->metaObject()->className());
            EXPECT_EQ(d.control->geometry(), d.bounds);
            EXPECT_EQ(fontPixels(d.control), d.fontPixels);
        }
    }

    struct Design {
        QWidget* control;
        QRect bounds;
        int fontPixels;
    };

    std::unique_ptr<QWidget> window;
    PictureView* picture = nullptr;
    QWidget* button = nullptr;
    QLabel* title = nullptr;
    QWidget* dial = nullptr;
    QLabel* value = nullptr;
    QWidget* knob = nullptr;
    QTimer* timer = nullptr;
    std::vector<Design> design;
    std::unique_ptr<txImageScaler> scaler;
};

TEST_F(ImageScalerTest, RecordsEveryControlBelowThePictureOnceAndNothingElse)
{
    attach();
    EXPECT_TRUE(scaler->isImg());
    EXPECT_EQ(scaler->img(), picture);
    EXPECT_DOUBLE_EQ(scaler->StartX, 400);
    EXPECT_DOUBLE_EQ(scaler->StartY, 200);
    EXPECT_EQ(scaler->acRect, QRect(QPoint(10, 10), kDesign));
    ASSERT_EQ(scaler->cc.size(), 5u) << "the five controls, not the timer and not the picture";
    EXPECT_EQ(scaler->recorded(picture), nullptr);
    ASSERT_NE(scaler->recorded(value), nullptr);
    EXPECT_EQ(scaler->recorded(value)->bounds, QRect(15, 15, 83, 91)) << "in its parent's coordinates";
    EXPECT_TRUE(scaler->recorded(value)->isLabel);
    EXPECT_EQ(scaler->recorded(value)->fontPixels, 34);
}

// Every path of resizes that ends at the starting size puts every control and font back
// exactly, however many passes ran in between and whatever they rounded.
TEST_F(ImageScalerTest, AnyPathBackToTheStartingSizeRestoresTheDesignExactly)
{
    struct Path {
        const char* name;
        std::vector<QSize> sizes;
    };
    const std::vector<Path> paths = {
        {"twice and back", {{800, 400}}},
        {"half and back", {{200, 100}}},
        {"uneven stretch and back", {{977, 133}, {211, 613}}},
        {"through nothing and back", {{0, 0}, {1, 1}, {0, 300}}},
        {"many odd steps and back", {{401, 201}, {403, 199}, {417, 223}, {389, 187}, {123, 457}, {999, 3}}},
    };
    attach();
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        for (const QSize& s : path.sizes) {
            picture->resize(s);
            for (QWidget* w : controls())
                EXPECT_GE(w->width(), 0);
        }
        picture->resize(kDesign);
        expectDesign();
    }
}

TEST_F(ImageScalerTest, TwiceTheSizeDoublesEveryEdgeAndFont)
{
    attach();
    picture->resize(kDesign * 2);
    EXPECT_DOUBLE_EQ(scaler->sX(), 2.0);
    EXPECT_DOUBLE_EQ(scaler->sy(), 2.0);
    for (const auto& d : design) {
        SCOPED_TRACE(d.control->metaObject()->className());
        EXPECT_EQ(d.control->geometry(), QRect(d.bounds.topLeft() * 2, d.bounds.size() * 2));
        EXPECT_EQ(fontPixels(d.control), d.fontPixels * 2);
    }
}

// Stretched without keeping the aspect ratio: the horizontal factor alone moves left and
// width, the vertical one top and height; label fonts follow the smaller factor, so a text
// still fits its box.
TEST_F(ImageScalerTest, StretchWithoutAspectScalesEachAxisOnItsOwn)
{
    attach();
    picture->resize(800, 200);
    for (const auto& d : design) {
        SCOPED_TRACE(d.control->metaObject()->className());
        EXPECT_EQ(d.control->geometry(),
                  QRect(d.bounds.left() * 2, d.bounds.top(), d.bounds.width() * 2, d.bounds.height()));
        EXPECT_EQ(fontPixels(d.control), d.fontPixels) << "wider only: the text keeps its size";
    }
    picture->resize(400, 300);
    EXPECT_EQ(title->geometry(), QRect(101, 11, 123, 43)) << "7*1.5=10.5 and 36*1.5=54, each edge rounded";
    EXPECT_EQ(fontPixels(title), 20) << "taller only: the text keeps its size";
    picture->resize(600, 100);
    EXPECT_EQ(fontPixels(title), 10);
    EXPECT_EQ(fontPixels(value), 17);
    picture->resize(300, 400);
    EXPECT_EQ(fontPixels(title), 15);
    EXPECT_EQ(fontPixels(value), 26) << "34*0.75=25.5, rounded half away from zero";
}

// Each edge is rounded on its own, so controls that touch at the design size still touch.
TEST_F(ImageScalerTest, SharedEdgesStayShared)
{
    auto* left = new QWidget(picture);
    left->setGeometry(0, 0, 133, 10);
    auto* right = new QWidget(picture);
    right->setGeometry(133, 0, 134, 10);
    attach();
    for (int w : {401, 437, 599, 777, 1013}) {
        picture->resize(w, 200);
        EXPECT_EQ(left->geometry().right() + 1, right->geometry().left()) << "width " << w;
    }
}

TEST_F(ImageScalerTest, LabelsKeepTheirOwnDesignedSizeAtTheStartingSize)
{
    attach();
    picture->resize(kDesign);
    scaler->doResize(picture);
    EXPECT_EQ(fontPixels(title), 20);
    EXPECT_EQ(fontPixels(value), 34);
    picture->resize(400, 1);
    EXPECT_EQ(fontPixels(title), 1) << "a font never falls to zero pixels";
}

TEST_F(ImageScalerTest, ZeroSizedPictureAtCreationGivesNoFactorAndChangesNothing)
{
    picture->resize(0, 0);
    attach();
    EXPECT_DOUBLE_EQ(scaler->StartX, 0);
    EXPECT_DOUBLE_EQ(scaler->sX(), 0);
    EXPECT_DOUBLE_EQ(scaler->sy(), 0);
    picture->resize(800, 400);
    scaler->doResize(picture);
    expectDesign();
    EXPECT_FALSE(scaler->isSizing);
}

TEST_F(ImageScalerTest, PictureWithoutControlsIsLeftAlone)
{
    auto* bare = new PictureView(window.get());
    bare->setGeometry(0, 0, 50, 50);
    std::unique_ptr<txImageScaler> s(newObject<txImageScaler>(bare));
    EXPECT_TRUE(s->cc.empty());
    bare->resize(100, 100);
    s->doResize(bare);
    EXPECT_EQ(bare->geometry(), QRect(0, 0, 100, 100));
}

// A picture that keeps its aspect ratio paints letter-boxed; the factors come from the painted
// size, not the control's.
TEST_F(ImageScalerTest, FactorsComeFromThePaintedSize)
{
    picture->setKeepAspect(true);
    attach();
    picture->resize(800, 1000);
    EXPECT_EQ(picture->paintRect(), QRectF(0, 300, 800, 400));
    EXPECT_DOUBLE_EQ(scaler->x(), 800);
    EXPECT_DOUBLE_EQ(scaler->y(), 400);
    EXPECT_EQ(button->geometry(), QRect(26, 34, 82, 98));
}

TEST_F(ImageScalerTest, PlainControlsAreScaledByTheirOwnSize)
{
    auto* plain = new QWidget(window.get());
    plain->setGeometry(0, 0, 100, 50);
    auto* child = new QWidget(plain);
    child->setGeometry(10, 10, 20, 20);
    std::unique_ptr<txImageScaler> s(newObject<txImageScaler>(plain));
    EXPECT_FALSE(s->isImg());
    EXPECT_EQ(s->img(), nullptr);
    plain->resize(300, 100);
    s->doResize(plain);
    EXPECT_EQ(child->geometry(), QRect(30, 20, 60, 40));
}

TEST_F(ImageScalerTest, FreedControlIsSkipped)
{
    attach();
    delete value;
    value = nullptr;
    design.erase(std::remove_if(design.begin(), design.end(), [](const Design& d) { return d.fontPixels == 34; }),
                 design.end());
    picture->resize(800, 400);
    EXPECT_EQ(knob->geometry(), QRect(0, 182, 226, 60));
    picture->resize(kDesign);
    for (const auto& d : design)
        EXPECT_EQ(d.control->geometry(), d.bounds);
}

// A control that resizes the picture from inside a pass: the second size is applied after the
// running pass, not interleaved with it, and the result is that of the last size.
TEST_F(ImageScalerTest, ResizeDuringAPassRunsAfterIt)
{
    auto* hooked = new ResizeHook(picture);
    hooked->setGeometry(0, 0, 40, 40);
    hooked->show(); // resize events reach shown widgets only
    attach();
    std::vector<QSize> seenByHook;
    hooked->hook = [&] {
        seenByHook.push_back(picture->size());
        EXPECT_TRUE(scaler->isSizing);
        picture->resize(800, 400);
    };
    picture->resize(600, 300);
    ASSERT_EQ(seenByHook.size(), 1u);
    EXPECT_FALSE(scaler->isSizing);
    EXPECT_EQ(picture->size(), QSize(800, 400));
    EXPECT_EQ(hooked->geometry(), QRect(0, 0, 80, 80));
    EXPECT_EQ(dial->geometry(), QRect(500, 120, 226, 242)) << "the whole layout is that of the last size";
}

TEST_F(ImageScalerTest, PublishedPropertiesReadThroughTheRegistry)
{
    attach();
    picture->resize(800, 100);
    const ClassInfo& ci = txImageScaler::staticClass();
    EXPECT_EQ(ci.name(), QStringLiteral("txImageScaler"));
    for (const char* name : {"StartX", "StartY", "isImg", "x", "y", "sX", "sy"})
        ASSERT_NE(ci.property(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_DOUBLE_EQ(ci.property(u"sX")->getter(scaler.get()).toFloat(), 2.0);
    EXPECT_DOUBLE_EQ(ci.property(u"sy")->getter(scaler.get()).toFloat(), 0.5);
    EXPECT_TRUE(ci.property(u"isImg")->getter(scaler.get()).toBool());
}

} // namespace
