#pragma once
// Pictures: offscreen pictures of widgets for tests, kept as PNG files for a reviewer.
// Rendered into an image (no window needed); the files go below the build folder
// ("pictures/<test program>/<name>.png").
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QWidget>

#include <functional>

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
