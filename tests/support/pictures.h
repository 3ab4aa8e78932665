#pragma once
// Offscreen pictures of widgets for tests: rendered into an image (no window needed) and kept
// as PNG files below the build folder ("pictures/<test program>/<name>.png") for a reviewer.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QWidget>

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
