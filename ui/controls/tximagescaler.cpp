#include "ui/controls/tximagescaler.h"

#include "core/reflection/reflect.h"
#include "ui/controls/pictureview.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

ZR_REGISTER(txImageScaler, "ui")
{
    c.prop("StartX", &txImageScaler::StartX);
    c.prop("StartY", &txImageScaler::StartY);
    c.prop("isImg", &txImageScaler::isImg);
    c.prop("x", &txImageScaler::x);
    c.prop("y", &txImageScaler::y);
    c.prop("sX", &txImageScaler::sX);
    c.prop("sy", &txImageScaler::sy);
}

namespace {
// Re-entry comes from something inside a pass resizing the picture again; a handful of
// follow-up passes settles any real layout, and the bound keeps a feedback loop from spinning.
constexpr int kMaxFollowUpPasses = 4;

class SizingFlag {
public:
    explicit SizingFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~SizingFlag() { m_flag = false; }
    SizingFlag(const SizingFlag&) = delete;
    SizingFlag& operator=(const SizingFlag&) = delete;

private:
    bool& m_flag;
};

// Each edge is scaled and rounded on its own, so neighbouring controls that share an edge
// at the starting size still share it.
int scaled(int v, double factor)
{
    return int(std::lround(double(v) * factor));
}
} // namespace

void txImageScaler::create()
{
    inherited::create();
    cc.clear();
    if (!ac)
        return;
    acRect = ac->geometry();
    StartX = x();
    StartY = y();
    record(ac);
}

void txImageScaler::record(QWidget* parent)
{
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Only controls inside the picture: not layouts, timers or windows of their own.
        if (!w || w->isWindow())
            continue;
        Recorded r;
        r.control = w;
        r.bounds = w->geometry();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            r.isLabel = true;
            r.font = label->font();
            r.fontPixels = r.font.pixelSize() > 0 ? r.font.pixelSize() : QFontInfo(r.font).pixelSize();
        }
        cc.push_back(r);
        record(w);
    }
}

bool txImageScaler::isImg() const
{
    return qobject_cast<PictureView*>(ac.data()) != nullptr;
}

PictureView* txImageScaler::img() const
{
    return qobject_cast<PictureView*>(ac.data());
}

double txImageScaler::x() const
{
    if (const PictureView* v = img())
        return v->paintRect().width();
    return ac ? double(ac->width()) : 0.0;
}

double txImageScaler::y() const
{
    if (const PictureView* v = img())
        return v->paintRect().height();
    return ac ? double(ac->height()) : 0.0;
}

double txImageScaler::sX() const
{
    return StartX > 0 ? x() / StartX : 0.0;
}

double txImageScaler::sy() const
{
    return StartY > 0 ? y() / StartY : 0.0;
}

const txImageScaler::Recorded* txImageScaler::recorded(const QWidget* control) const
{
    const auto it = std::find_if(cc.begin(), cc.end(), [control](const Recorded& r) { return r.control == control; });
    return it == cc.end() ? nullptr : &*it;
}

void txImageScaler::doResize(QWidget*)
{
    if (isSizing) {
        // Waiting here for the running pass would wait for a caller further down this very
        // stack: it can only finish after we return. So the running pass repeats instead.
        m_again = true;
        return;
    }
    SizingFlag sizing(isSizing);
    int passes = 0;
    do {
        m_again = false;
        pass();
    } while (m_again && ++passes <= kMaxFollowUpPasses);
    m_again = false;
}

void txImageScaler::pass()
{
    // A picture that had no painted size at creation gives no factor to scale by.
    if (!(StartX > 0) || !(StartY > 0))
        return;
    const double fx = sX();
    const double fy = sy();
    if (!std::isfinite(fx) || !std::isfinite(fy))
        return;
    for (const Recorded& r : cc) {
        QWidget* w = r.control.data();
        if (!w)
            continue;
        const QRect& b = r.bounds;
        const int left = scaled(b.left(), fx);
        const int top = scaled(b.top(), fy);
        const int right = scaled(b.left() + b.width(), fx);
        const int bottom = scaled(b.top() + b.height(), fy);
        w->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
        if (r.isLabel && r.fontPixels > 0) {
            // The smaller factor: in a picture stretched unevenly the text still fits the box
            // it was designed for, in both directions.
            const int pixels = std::max(1, scaled(r.fontPixels, std::min(fx, fy)));
            if (pixels == r.fontPixels) {
                w->setFont(r.font);
            } else {
                QFont f = r.font;
                f.setPixelSize(pixels);
                w->setFont(f);
            }
        }
        w->update();
    }
}
