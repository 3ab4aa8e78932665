// The window's picture: the uncompressed PNG read back by Qt's own reader with every pixel as
// written (sizes that fill one stored block, cross block boundaries mid-row, and odd widths; the
// pixel formats a backing store has and one that needs converting), a failed write leaving
// nothing behind, and the picture taken from the backing store matching a fresh paint of the
// same window.
#include "app/windows/windowpicture.h"

#include "tests/support/testhome.h"

#include <QApplication>
#include <QBuffer>
#include <QBackingStore>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <QTest>

#include <gtest/gtest.h>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// A picture whose every pixel differs from its neighbours, so a shifted row or a lost byte shows.
QImage pattern(QSize size, QImage::Format format)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 0xff, (y * 13 + x * 3) & 0xff, (x * y + 5) & 0xff));
    return image.convertToFormat(format);
}

// The first pixel that differs, as text; empty when every pixel matches.
QString firstDifference(const QImage& expected, const QImage& actual)
{
    if (expected.size() != actual.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage a = expected.convertToFormat(QImage::Format_RGB32);
    const QImage b = actual.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2: %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'));
    return {};
}

struct PngCase {
    const char* name;
    QSize size;
    QImage::Format format;
};

TEST(WindowPicture, uncompressedPngReadsBackPixelForPixel)
{
    const std::vector<PngCase> cases {
        {"one pixel", {1, 1}, QImage::Format_RGB32},
        {"odd width, a few rows", {7, 5}, QImage::Format_RGB32},
        // 21846 * 3 + 1 = 65539 bytes a row: every row crosses a stored block's end.
        {"rows longer than a stored block", {21846, 2}, QImage::Format_RGB32},
        {"window-sized, many blocks ending mid-row", {1020, 736}, QImage::Format_RGB32},
        {"premultiplied, as a backing store may be", {33, 17}, QImage::Format_ARGB32_Premultiplied},
        {"a format converted first", {31, 9}, QImage::Format_RGB888},
    };
    for (const PngCase& row : cases) {
        SCOPED_TRACE(row.name);
        const QImage image = pattern(row.size, row.format);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(writeUncompressedPng(image, out));
        const QImage read = QImage::fromData(out.data(), "PNG");
        ASSERT_FALSE(read.isNull()) << "Qt's reader refused the file";
        EXPECT_EQ(firstDifference(image, read), QString());
        // Stored, not compressed: the pixels, one filter byte a row and little framing.
        const qsizetype raw = qsizetype(row.size.height()) * (1 + row.size.width() * 3);
        EXPECT_GE(out.size(), raw);
        EXPECT_LT(out.size(), raw + raw / 1000 + 128);
    }
}

TEST(WindowPicture, nothingIsWrittenForAnEmptyPictureOrAFolderThatIsNotThere)
{
    const TestHome home;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_FALSE(writeUncompressedPng(QImage(), out));

    const QString missing = home.file(QStringLiteral("no-such-folder/shot.png"));
    EXPECT_FALSE(writeWindowPicture(pattern({4, 4}, QImage::Format_RGB32), missing));
    EXPECT_FALSE(QFileInfo::exists(missing));

    const QString file = home.file(QStringLiteral("shot.png"));
    EXPECT_FALSE(writeWindowPicture(QImage(), file));
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::Files).isEmpty()) << "a temporary file was left behind";

    ASSERT_TRUE(writeWindowPicture(pattern({9, 3}, QImage::Format_RGB32), file));
    EXPECT_EQ(firstDifference(pattern({9, 3}, QImage::Format_RGB32), QImage(file)), QString());
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList {QStringLiteral("shot.png")});
}

TEST(WindowPicture, takenFromTheBackingStoreItMatchesAFreshPaintIncludingPendingUpdates)
{
    QWidget window;
    window.resize(240, 160);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x40, 0x60));
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("before"));
    layout->addWidget(label);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Changed after the last paint: the picture must show the change all the same.
    label->setText(QStringLiteral("after, and longer"));
    const QImage picture = windowPicture(&window);
    QPaintDevice* store = window.backingStore()->paintDevice();
    ASSERT_EQ(store->devType(), int(QInternal::Image));
    EXPECT_EQ(picture.constBits(), static_cast<const QImage*>(store)->constBits())
        << "painted again instead of taken from the backing store";
    EXPECT_EQ(firstDifference(window.grab().toImage(), picture), QString());
    EXPECT_EQ(picture.pixel(2, 2), qRgb(0x20, 0x40, 0x60));
}

} // namespace
