#pragma once
// Keeps the controls laid over a picture on their places of the picture while it changes size.
//
// The geometry of every control below the picture, and the font of every label among them, is
// recorded once, at creation, and every pass scales from that record: a pass never reads the
// current, already scaled values, so nothing creeps from one resize to the next and the
// picture back at its starting size puts every control back exactly. The horizontal factor
// scales left and width, the vertical factor top and height; a picture stretched
// unevenly distorts the layout the same way, which keeps the controls on the artwork. Label
// fonts follow the smaller of the two factors, so a text never outgrows its box.
//
// UI thread only. The scaler does not own the picture or the controls; a control freed while
// the scaler lives is skipped.
#include "core/reflection/object.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <vector>

class PictureView;

class txImageScaler : public TObject {
    ZR_OBJECT(txImageScaler, TObject)
public:
    // One recorded control: its bounds in its parent's coordinates and, for a label, its font.
    struct Recorded {
        QPointer<QWidget> control;
        QRect bounds;
        bool isLabel = false;
        QFont font;
        int fontPixels = 0;
    };

    explicit txImageScaler(QWidget* aControl = nullptr) : ac(aControl) {}
    // Records the starting painted size and every control below `ac`, depth first.
    void create() override;

    // One scaling pass; shaped as a resize handler. `sender` is not used. A pass that arrives
    // while one runs (re-entered from inside the pass) runs again right after it, with the
    // size the picture has then.
    void doResize(QWidget* sender);

    bool isImg() const;
    PictureView* img() const;
    // The painted width and height: the picture's paint rectangle when it is a picture view,
    // otherwise the control's size.
    double x() const;
    double y() const;
    double sX() const;
    double sy() const;

    // The record of `control`; nullptr when it was not recorded.
    const Recorded* recorded(const QWidget* control) const;

    double StartX = 0;
    double StartY = 0;
    std::vector<Recorded> cc;
    QPointer<QWidget> ac;
    QRect acRect;
    bool isSizing = false;

private:
    void record(QWidget* parent);
    void pass();

    bool m_again = false;
};
