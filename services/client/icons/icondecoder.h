#pragma once
// decodeIcon(): an icon's picture decoded no larger than icons are drawn, whatever size it declares.
// A picture from a server may declare any size (an SVG of 200 bytes can ask for 5600 x 5600
// pixels); the size it declares is read first and the picture decoded into a bounded one.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QSize>
#include <QString>

// Icons are drawn on buttons, in lists and headers; none is drawn larger than this, so none is
// kept larger.
inline constexpr int kMaxIconSide = 512;
// A raster whose reader cannot scale while it reads (a palette or grey PNG, an interlaced PNG, a
// progressive JPEG, a BMP) is decoded whole before it is scaled down; that whole picture may take
// at most this many bytes, as its declared size says, or it is refused before it is decoded.
inline constexpr qint64 kMaxWholeDecodeBytes = 64LL * 1024 * 1024;

// The size a picture that declares `declared` is decoded at: its own when it fits `bound`,
// otherwise scaled down into it with its proportions kept (at least one pixel each way).
QSize iconDecodeSize(const QSize& declared, const QSize& bound);

struct DecodedIcon {
    QImage image; // null when nothing was decoded
    QSize declared; // the size the picture declares; invalid when it does not say
    QString error; // why there is no image; empty for an SVG that no plug-in can draw here
    bool overLimit = false; // refused by `maxBytes` alone
};

// Decodes `data` ("png", "svg", ... in `format`; empty: told by the content) at
// iconDecodeSize(declared size, bound). SVG text is first reduced to its own content
// (svgOwnContent): a DOCTYPE or malformed text is refused; a PNG to the chunks that draw it
// (pngDrawnChunks): no text is inflated, a broken chunk structure is refused. A picture whose decoded size would
// take more than `maxBytes` (negative: no limit) is refused before it is decoded, and so is one
// that its reader would hold whole at more than kMaxWholeDecodeBytes. These checks run here;
// the decoding and drawing run in the picture worker (pictureworker.h), where the system bounds
// their time and memory. `what` names the picture in the log.
DecodedIcon decodeIcon(const QByteArray& data, const QByteArray& format,
                       const QSize& bound = QSize(kMaxIconSide, kMaxIconSide), qint64 maxBytes = -1,
                       const QString& what = {});

// An SVG (its own content taken here) drawn over all of `size`, whatever size it declares, in the
// picture worker: how a control draws an SVG icon at the size it shows it.
DecodedIcon drawSvgOver(const QByteArray& svg, const QSize& size, const QString& what = {});

// decodeIcon's whole work in the calling process: the picture worker's own part. With `sizeOnly`
// only the declared size is read; with `exact` an SVG is drawn over all of `bound`.
DecodedIcon decodeIconHere(const QByteArray& data, const QByteArray& format, const QSize& bound, qint64 maxBytes,
                           bool sizeOnly, bool exact = false);

// Draws SVG text (its own content already) into an image of `size`, bounding the work it takes;
// a null image, with the reason in `why`, when it refuses.
using SvgIconDrawer = QImage (*)(const QByteArray& svg, const QSize& size, QString* why);
// The drawer decodeIcon() draws SVG with: the UI library's, which measures a drawing's work
// before it draws (this library draws no SVG itself). Without one, an SVG is not decoded here
// (its size is still read). Start-up sets it once.
void setSvgIconDrawer(SvgIconDrawer drawer);

// The size the picture declares, read from its head without decoding it: `declared`, or `error`
// when the bytes are no picture of that format. An SVG's is read from its root element's
// width, height or view box (plain numbers or pixels; else none) where a picture worker draws
// the pictures, else parsed here; for an SVG that no plug-in reads, neither.
// `deadline` bounds any wait for the worker.
DecodedIcon readIconSize(const QByteArray& data, const QByteArray& format, const QString& what = {},
                         QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
