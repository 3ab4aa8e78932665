// The picture control over a bitmap container, painted offscreen and probed by pixel: a raster
// item fitted with its proportions kept, an SVG item drawn, an unknown name and a cleared name
// drawing nothing, and the picture kept after its container is gone.
#include "services/client/icons/bitmapcollection.h"
#include "tests/support/pictures.h"
#include "ui/controls/bitmapview.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

const QByteArray kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"#0000ff\"/></svg>";

bool isColour(QRgb p, QRgb want)
{
    return qAbs(qRed(p) - qRed(want)) < 16 && qAbs(qGreen(p) - qGreen(want)) < 16 &&
        qAbs(qBlue(p) - qBlue(want)) < 16 && qAlpha(p) > 200;
}

} // namespace

TEST(BitmapView, DrawsTheNamedItemFittedAndCentred)
{
    auto bc = std::make_unique<BitmapCollection>();
    bc->add(QStringLiteral("wide-png"), solidImage(qRgb(255, 0, 0), "PNG", {40, 20}), QStringLiteral("wide.png"));
    bc->add(QStringLiteral("square-svg"), kSvg, QStringLiteral("square.svg"));

    BitmapView view;
    view.resize(100, 100);
    view.setBitmaps(bc.get());

    // 40 x 20 in 100 x 100: 100 x 50, centred, the bands above and below left empty.
    view.setBitmapName(QStringLiteral("wide-png"));
    EXPECT_TRUE(view.hasPicture());
    QImage img = renderWidget(view);
    savePicture(img, QStringLiteral("wide"));
    EXPECT_TRUE(isColour(img.pixel(50, 50), qRgb(255, 0, 0)));
    EXPECT_TRUE(isColour(img.pixel(2, 30), qRgb(255, 0, 0)));
    EXPECT_EQ(qAlpha(img.pixel(50, 10)), 0) << "above the fitted picture";
    EXPECT_EQ(qAlpha(img.pixel(50, 90)), 0) << "below the fitted picture";

    view.setBitmapName(QStringLiteral("square-svg"));
    EXPECT_TRUE(view.hasPicture());
    img = renderWidget(view);
    EXPECT_TRUE(isColour(img.pixel(50, 50), qRgb(0, 0, 255)));
    EXPECT_TRUE(isColour(img.pixel(5, 95), qRgb(0, 0, 255)));

    // The picture stays with the view once taken, whatever becomes of the container.
    bc.reset();
    view.setBitmaps(nullptr);
    img = renderWidget(view);
    EXPECT_TRUE(isColour(img.pixel(50, 50), qRgb(0, 0, 255)));
}

TEST(BitmapView, AnUnknownOrEmptyNameDrawsNothing)
{
    BitmapCollection bc;
    bc.add(QStringLiteral("red-png"), solidImage(qRgb(255, 0, 0)), QStringLiteral("red.png"));
    BitmapView view;
    view.resize(40, 40);
    view.setBitmapName(QStringLiteral("red-png"));
    EXPECT_FALSE(view.hasPicture()) << "no container yet";
    view.setBitmaps(&bc);
    for (const QString& name : {QStringLiteral("red-png"), QStringLiteral("missing-png"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        view.setBitmapName(name);
        EXPECT_EQ(view.bitmapName(), name);
        const QImage img = renderWidget(view);
        EXPECT_EQ(view.hasPicture(), name == QStringLiteral("red-png"));
        EXPECT_EQ(qAlpha(img.pixel(20, 20)) != 0, view.hasPicture());
    }
}
