#pragma once
// TXShape, txRectangleBase and txRectangle: the toolkit's styled rectangles.
// TXShape (a control painted with one fill and one outline brush), txRectangleBase (a rectangle
// with chosen sides, rounded corners and corner kinds) and txRectangle, whose fill and outline
// follow the pointer through Normal, Hot and Down looks. UI thread only.
#include "ui/controls/txlooks.h"

#include "core/reflection/object.h"

#include <QString>
#include <QWidget>

#include <memory>

class ImageList;
class txlabel;

// The canvas brushes a shape paints with; every kind but None paints as a solid colour.
struct TxFillBrush {
    TBrushKind kind = TBrushKind::Solid;
    quint32 color = 0xFFE0E0E0;
    bool operator==(const TxFillBrush&) const = default;
};

struct TxStrokeBrush {
    TBrushKind kind = TBrushKind::Solid;
    quint32 color = 0xFF000000;
    float thickness = 1;
    Qt::PenStyle dash = Qt::SolidLine;
    Qt::PenCapStyle cap = Qt::FlatCap;
    bool operator==(const TxStrokeBrush&) const = default;
};

// The area a shape asks to have repainted: a dashed outline with flat caps reaches past its
// corners by up to (sqrt 2 - 1) half-thicknesses, and one more unit covers anti-aliasing.
QRectF shapeUpdateArea(const QRectF& area, const TxStrokeBrush& stroke);

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
ZR_ENUM(TMouseButton, mbLeft, mbRight, mbMiddle)

class TXShape : public QWidget, public TObject {
    Q_OBJECT
    ZR_OBJECT(TXShape, TObject)
public:
    explicit TXShape(QWidget* parent = nullptr);
    void create() override {}

    const TxFillBrush& FMXFill() const { return m_fill; }
    void setFMXFill(const TxFillBrush& b);
    const TxStrokeBrush& FMXStroke() const { return m_stroke; }
    void setFMXStroke(const TxStrokeBrush& b);

    // The control's rectangle less half the outline's thickness on every side.
    QRectF ShapeRect() const;

    // The shape's own opacity (0 to 1); it paints with the product of its own and that of every
    // shape it sits in.
    float getOpacity() const { return m_opacity; }
    void setOpacity(float v);
    float absoluteOpacity() const;

    // Changes between these two repaint once, at the end.
    void BeginUpdate() { ++m_updating; }
    void EndUpdate();
    bool isUpdating() const { return m_updating > 0; }
    // Repaint requests made so far (a request inside an update counts once, at its end).
    int repaintRequests() const { return m_repaints; }

protected:
    virtual void FMXFillChanged(TObject* sender);
    virtual void FMXStrokeChanged(TObject* sender);
    void repaintShape();

    TxFillBrush m_fill;
    TxStrokeBrush m_stroke;

private:
    float m_opacity = 1;
    int m_updating = 0;
    bool m_pending = false;
    int m_repaints = 0;
};

class txRectangleBase : public TXShape {
    Q_OBJECT
    ZR_OBJECT(txRectangleBase, TXShape)
public:
    explicit txRectangleBase(QWidget* parent = nullptr);
    void create() override {}

    float getXRadius() const { return XRadius; }
    virtual void SetXRadius(float v);
    float getYRadius() const { return YRadius; }
    virtual void SetYRadius(float v);
    txCorners getCorners() const { return Corners; }
    virtual void SetCorners(txCorners v);
    TCornerType getCornerType() const { return CornerType; }
    virtual void SetCornerType(TCornerType v);
    TxSides getSides() const { return Sides; }
    virtual void SetSides(TxSides v);

protected:
    void paintEvent(QPaintEvent* event) override;

    float XRadius = 0;
    float YRadius = 0;
    txCorners Corners = allCorners();
    TCornerType CornerType = TCornerType::Round;
    TxSides Sides = allSides();
};

// An x and y pair bound to a control; reads give 0 and writes are ignored.
class txPosition : public TObject {
    ZR_OBJECT(txPosition, TObject)
public:
    float getx() const { return 0; }
    void setx(float) {}
    float gety() const { return 0; }
    void sety(float) {}
    TObject* Control = nullptr;
    TNotifyEvent onChanged;
};

class txRectangle : public txRectangleBase {
    Q_OBJECT
    ZR_OBJECT(txRectangle, txRectangleBase)
public:
    explicit txRectangle(QWidget* parent = nullptr);
    ~txRectangle() override;
    void create() override;
    void AfterConstruction() override;

    txBrush* Fill() const { return m_fillLooks.get(); }
    txStroke* Stroke() const { return m_strokeLooks.get(); }
    txBorder* xBorder() const { return m_border.get(); }
    txBrush* HotFill() const { return m_hotFill.get(); }
    txBrush* DownFIll() const { return m_downFill.get(); }
    txStroke* HotStroke() const { return m_hotStroke.get(); }
    txBrush* DownStroke() const { return m_downStroke.get(); }

    bool getHot() const { return Hot; }
    virtual void SetHot(bool Value);
    bool getDown() const { return Down; }
    virtual void SetDown(bool Value);
    bool getStaysDown() const { return StaysDown; }
    void setStaysDown(bool Value) { StaysDown = Value; }

    virtual void FillChanged(TObject* sender);
    virtual void StrokeChanged(TObject* sender);
    virtual void BorderChanged(TObject* sender);
    virtual void AfterCreate() {}
    virtual void IntMouseEnter();
    virtual void IntMouseLeave();
    virtual void IntMouseMove() {}
    virtual void IntMouseDown() {}
    virtual void IntMouseUp() {}
    virtual void IntResize() {}

    // A bold black label centred over the whole rectangle, kept in PanelTextlbl.
    void createLabel();
    void SP(QWidget* aControl);

    bool EnableHot = true;
    TMouseButton mButton = TMouseButton::mbLeft;
    float mx = 0;
    float my = 0;
    // Kept for users; the control never reads them.
    int sx = 0;
    int Fy = 0;
    ImageList* images = nullptr; // held elsewhere
    int ImageIndex = 0;
    txBrush* LastFill = nullptr;
    TAlphaColor SavedFillColor;
    TObject* DataObject = nullptr;
    QString DataString;
    txlabel* PanelTextlbl = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    bool Hot = false;
    bool Down = false;
    bool StaysDown = false;

private:
    void recordMouse(const QMouseEvent* event, bool withButton);

    std::unique_ptr<txBrush> m_fillLooks;
    std::unique_ptr<txStroke> m_strokeLooks;
    std::unique_ptr<txBorder> m_border;
    std::unique_ptr<txBrush> m_hotFill, m_downFill, m_downStroke;
    std::unique_ptr<txStroke> m_hotStroke;
};
