#pragma once
// Pictures: offscreen pictures of widgets for tests, kept as PNG files for a reviewer.
// Rendered into an image (no window needed); the files go below the build folder
// ("pictures/<test program>/<name>.png").
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <functional>

// The bytes of `image` in a file format ("PNG", "JPG"), as a server or a file holds them.
inline QByteArray encodedImage(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, format);
    return bytes;
}

// A picture of one colour in a file format.
inline QByteArray solidImage(QRgb colour, const char* format = "PNG", QSize size = QSize(8, 8))
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(colour);
    return encodedImage(img, format);
}

inline QImage renderWidget(QWidget& w)
{
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

inline QString savePicture(const QImage& img, const QString& name)
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures/") + program;
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    img.save(path);
    return path;
}

// Pixels of the rectangle (cut to the image) for which `want` holds: a probe of what was drawn.
inline int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& want)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += want(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// The right-most column of `area` that holds a dark pixel (text ink: grey below `darkerThan`), or -1.
inline int rightmostInk(const QImage& image, const QRect& area, int darkerThan = 128)
{
    const QRect r = area.intersected(image.rect());
    for (int x = r.right(); x >= r.left(); --x)
        if (countPixels(image, QRect(x, r.top(), 1, r.height()),
                        [darkerThan](QRgb c) { return qGray(c) < darkerThan; }) > 0)
            return x;
    return -1;
}

// Whether the line of text drawn in `band` ends with "…": the ink of its last few pixels' width lies
// within a few pixels' height, as three dots on the baseline do and no letter does.
inline bool endsWithEllipsis(const QImage& image, const QRect& band)
{
    const int right = rightmostInk(image, band);
    if (right < 0)
        return false;
    int top = band.bottom(), bottom = band.top();
    for (int y = band.top(); y <= band.bottom(); ++y)
        if (countPixels(image, QRect(right - 6, y, 7, 1), [](QRgb c) { return qGray(c) < 128; }) > 0) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return bottom - top <= 3;
}
