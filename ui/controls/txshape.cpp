/*
 * Implements the styled rectangle controls. TXShape keeps a fill brush, an outline brush, an
 * opacity and a nested update counter; each brush or opacity change calls repaintShape, which
 * either records a pending repaint while inside BeginUpdate/EndUpdate or asks Qt to repaint the
 * shape's area. txRectangleBase adds radii, corners, corner type and sides, and each of these
 * setters repaints only on a real change; it paints from the plan planRectPaint returns.
 * txRectangle owns the Normal/Hot/Down looks and a border object, copies the state in force into
 * the canvas brushes when those looks notify, and maps Qt mouse events onto Hot, the recorded
 * pointer data and overridable hooks.
 */
#include "ui/controls/txshape.h"

#include "ui/controls/rectgeometry.h"
#include "ui/controls/txlabel.h"
#include "ui/controls/txlayout.h"

#include "services/client/icons/bitmapcollection.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

ZR_REGISTER(TXShape, "ui")
{
    c.prop("Opacity", &TXShape::getOpacity, &TXShape::setOpacity);
}

ZR_REGISTER(txPosition, "ui")
{
    c.prop("x", &txPosition::getx, &txPosition::setx);
    c.prop("y", &txPosition::gety, &txPosition::sety);
    c.prop("Control", &txPosition::Control);
}

ZR_REGISTER(txRectangleBase, "ui")
{
    c.prop("XRadius", &txRectangleBase::getXRadius, &txRectangleBase::SetXRadius);
    c.prop("YRadius", &txRectangleBase::getYRadius, &txRectangleBase::SetYRadius);
    c.prop("Corners", &txRectangleBase::getCorners, &txRectangleBase::SetCorners);
    c.prop("CornerType", &txRectangleBase::getCornerType, &txRectangleBase::SetCornerType);
    c.prop("Sides", &txRectangleBase::getSides, &txRectangleBase::SetSides);
}

ZR_REGISTER(txRectangle, "ui")
{
    c.prop("Fill", &txRectangle::Fill);
    c.prop("Stroke", &txRectangle::Stroke);
    c.prop("xBorder", &txRectangle::xBorder);
    // Hot and Down follow the pointer at run time, so they are not stored.
    c.prop("Hot", &txRectangle::getHot, &txRectangle::SetHot).notStored();
    c.prop("Down", &txRectangle::getDown, &txRectangle::SetDown).notStored();
    c.prop("StaysDown", &txRectangle::getStaysDown, &txRectangle::setStaysDown);
    c.prop("EnableHot", &txRectangle::EnableHot);
    c.prop("HotFill", &txRectangle::HotFill);
    c.prop("DownFIll", &txRectangle::DownFIll);
    c.prop("HotStroke", &txRectangle::HotStroke);
    c.prop("DownStroke", &txRectangle::DownStroke);
    c.prop("mButton", &txRectangle::mButton).notStored();
    c.prop("mx", &txRectangle::mx).notStored();
    c.prop("my", &txRectangle::my).notStored();
    c.prop("sx", &txRectangle::sx);
    c.prop("Fy", &txRectangle::Fy);
    c.prop("images", &txRectangle::images);
    c.prop("ImageIndex", &txRectangle::ImageIndex);
    c.method("FillChanged", &txRectangle::FillChanged, {"sender"});
    c.method("StrokeChanged", &txRectangle::StrokeChanged, {"sender"});
    c.method("BorderChanged", &txRectangle::BorderChanged, {"sender"});
}

QRectF shapeUpdateArea(const QRectF& area, const TxStrokeBrush& stroke)
{
    QRectF r = area;
    // Only a dashed outline with flat caps grows the area: thickness 4 gives a growth of (1.4142 -
    // 1) * 0.5 * 4, about 0.83, on every side.
    if (stroke.dash != Qt::SolidLine && stroke.cap == Qt::FlatCap) {
        const double grow = (std::sqrt(2.0) - 1) * 0.5 * stroke.thickness;
        r.adjust(-grow, -grow, grow, grow);
    }
    // The emptiness check comes after the growth, so an area that is still empty is returned
    // without the extra unit.
    if (!r.isEmpty())
        r.adjust(-1, -1, 1, 1);
    return r;
}

TXShape::TXShape(QWidget* parent) : QWidget(parent)
{}

void TXShape::setFMXFill(const TxFillBrush& b)
{
    // The brush is stored without comparison and the virtual FMXFillChanged runs, so an override
    // sees every assignment, including an identical one.
    m_fill = b;
    FMXFillChanged(this);
}

void TXShape::setFMXStroke(const TxStrokeBrush& b)
{
    m_stroke = b;
    FMXStrokeChanged(this);
}

QRectF TXShape::ShapeRect() const
{
    // The outline counts as present for any kind but None.
    return shapeRectOf(QRectF(rect()), m_stroke.kind != TBrushKind::None, m_stroke.thickness);
}

void TXShape::setOpacity(float v)
{
    // Clamping comes before the comparison, so after setOpacity(1.5) has stored 1, a second
    // setOpacity(1.5) returns without repainting.
    v = std::clamp(v, 0.f, 1.f);
    if (v == m_opacity)
        return;
    m_opacity = v;
    repaintShape();
}

float TXShape::absoluteOpacity() const
{
    float o = m_opacity;
    // Every ancestor is visited, not only the direct parent, and plain widgets in between are
    // skipped: 0.5 inside a plain QWidget inside a shape at 0.5 paints at 0.25.
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* s = dynamic_cast<const TXShape*>(w))
            o *= s->m_opacity;
    return o;
}

void TXShape::EndUpdate()
{
    // The counter never goes below zero, so an unmatched EndUpdate does nothing; only the
    // outermost EndUpdate repaints, and only if a repaint was asked for while updating.
    if (m_updating > 0 && --m_updating == 0 && m_pending) {
        m_pending = false;
        repaintShape();
    }
}

void TXShape::FMXFillChanged(TObject*)
{
    repaintShape();
}

void TXShape::FMXStrokeChanged(TObject*)
{
    repaintShape();
}

void TXShape::repaintShape()
{
    // Inside an update nothing is counted, and the pending flag folds any number of requests into
    // one.
    if (m_updating > 0) {
        m_pending = true;
        return;
    }
    ++m_repaints;
    // Qt clips the request to the control; the outline is drawn inside it anyway.
    update(shapeUpdateArea(QRectF(rect()), m_stroke).toAlignedRect());
}

txRectangleBase::txRectangleBase(QWidget* parent) : TXShape(parent)
{}

void txRectangleBase::SetXRadius(float v)
{
    // Differences under 0.0001 count as no change, so a radius that round-trips through float does
    // not repaint.
    if (std::fabs(v - XRadius) < 0.0001f)
        return;
    XRadius = v;
    repaintShape();
}

void txRectangleBase::SetYRadius(float v)
{
    if (std::fabs(v - YRadius) < 0.0001f)
        return;
    YRadius = v;
    repaintShape();
}

void txRectangleBase::SetCorners(txCorners v)
{
    if (v == Corners)
        return;
    Corners = v;
    repaintShape();
}

void txRectangleBase::SetCornerType(TCornerType v)
{
    if (v == CornerType)
        return;
    CornerType = v;
    repaintShape();
}

void txRectangleBase::SetSides(TxSides v)
{
    if (v == Sides)
        return;
    Sides = v;
    repaintShape();
}

void txRectangleBase::paintEvent(QPaintEvent*)
{
    // The brush kinds only decide whether fill and outline are drawn; colours are painted solid
    // whatever the kind.
    const bool fillWanted = m_fill.kind != TBrushKind::None;
    const bool outlineWanted = m_stroke.kind != TBrushKind::None;
    const RectPaintPlan plan = planRectPaint(QRectF(rect()), fillWanted, outlineWanted, m_stroke.thickness, Sides);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One opacity, the product over enclosing shapes, applies to fill and outline alike.
    p.setOpacity(absoluteOpacity());
    if (plan.fill)
        p.fillPath(cornerPath(plan.fillRect, XRadius, YRadius, Corners, CornerType), QColor::fromRgba(m_fill.color));
    // An outline whose planned thickness is zero or less is not drawn, even when one is wanted.
    if (!plan.outline || plan.thickness <= 0)
        return;
    QPen pen(QColor::fromRgba(m_stroke.color), plan.thickness, m_stroke.dash, m_stroke.cap, Qt::MiterJoin);
    // With NoBrush, drawPath strokes the outline without filling its path over the fill.
    p.setBrush(Qt::NoBrush);
    p.setPen(pen);
    // With every side present the closed corner path is stroked; otherwise sidesPath is given the
    // chosen Sides.
    if (plan.allSides)
        p.drawPath(cornerPath(plan.outlineRect, XRadius, YRadius, Corners, CornerType));
    else
        p.drawPath(sidesPath(plan.outlineRect, XRadius, YRadius, Corners, CornerType, Sides));
}

txRectangle::txRectangle(QWidget* parent) : txRectangleBase(parent)
{}

txRectangle::~txRectangle() = default;

// The fill, outline and border objects are wired to this control's change handlers, so their
// notifications update the canvas brushes or the geometry.
void txRectangle::create()
{
    EnableHot = true;
    m_fillLooks.reset(newObject<txBrush>());
    m_fillLooks->onChanged = TNotifyEvent(this, &txRectangle::FillChanged);
    m_strokeLooks.reset(newObject<txStroke>());
    m_strokeLooks->onChanged = TNotifyEvent(this, &txRectangle::StrokeChanged);
    m_border.reset(newObject<txBorder>());
    m_border->onChanged = TNotifyEvent(this, &txRectangle::BorderChanged);
    m_hotFill.reset(newObject<txBrush>());
    m_hotStroke.reset(newObject<txStroke>());
    m_downFill.reset(newObject<txBrush>());
    m_downStroke.reset(newObject<txBrush>());
    // The margins are set to zero explicitly, so fillParent and other readers find them set.
    Mar(this, 0);
    // Mouse tracking makes Qt deliver move events even when no button is held.
    setMouseTracking(true);
}

void txRectangle::AfterConstruction()
{
    AfterCreate();
}

void txRectangle::SetHot(bool Value)
{
    // Each look may refuse the request: a Hot outline until it has been given a value, a Hot fill
    // while Down is locked by StaysDown. Hot is recorded either way.
    m_fillLooks->SetActive(Value ? m_fillLooks->Hot() : m_fillLooks->Normal());
    m_strokeLooks->SetActive(Value ? m_strokeLooks->Hot() : m_strokeLooks->Normal());
    Hot = Value;
}

void txRectangle::SetDown(bool Value)
{
    // The fill's StaysDown is set before the request: a press with StaysDown locks the Down fill,
    // and a release clears the lock first so the return to Hot or Normal is accepted. Only the
    // fill changes here; the outline keeps its state.
    Down = Value;
    m_fillLooks->StaysDown = Value && StaysDown;
    if (Value)
        m_fillLooks->SetActive(m_fillLooks->Down());
    else if (Hot)
        m_fillLooks->SetActive(m_fillLooks->Hot());
    else
        m_fillLooks->SetActive(m_fillLooks->Normal());
}

void txRectangle::FillChanged(TObject*)
{
    // Active is dereferenced, so the looks must have been made by create; any kind but None
    // becomes a solid fill in the colour of the state in force, and the update bracket makes
    // setFMXFill's repaint count once.
    const txBrushState* active = m_fillLooks->Active();
    BeginUpdate();
    TxFillBrush b = m_fill;
    if (active->Kind != TBrushKind::None) {
        b.kind = TBrushKind::Solid;
        b.color = active->color;
    } else {
        b.kind = TBrushKind::None;
    }
    setFMXFill(b);
    EndUpdate();
}

void txRectangle::StrokeChanged(TObject*)
{
    const txStrokeState* active = m_strokeLooks->Active();
    // Thickness is copied only when the outline is present; with kind None the previous thickness
    // stays in m_stroke.
    TxStrokeBrush b = m_stroke;
    if (active->Kind != TBrushKind::None) {
        b.kind = TBrushKind::Solid;
        b.color = active->color;
        b.thickness = active->Thickness;
    } else {
        b.kind = TBrushKind::None;
    }
    setFMXStroke(b);
}

void txRectangle::BorderChanged(TObject*)
{
    // The one Radius feeds both radii, and each setter that sees a change requests its own
    // repaint.
    SetSides(m_border->Sides);
    SetCorners(m_border->Corners);
    SetXRadius(float(m_border->Radius));
    SetYRadius(float(m_border->Radius));
}

void txRectangle::IntMouseEnter()
{
    if (EnableHot)
        SetHot(true);
}

void txRectangle::IntMouseLeave()
{
    if (EnableHot)
        SetHot(false);
}

void txRectangle::createLabel()
{
    if (PanelTextlbl)
        return;
    // Later calls keep the existing label; it is fitted to the rectangle now and again on every
    // resize.
    PanelTextlbl = newObject<txlabel>(this);
    fillParent(PanelTextlbl);
    PanelTextlbl->SetFontColor(0xFF000000);
    PanelTextlbl->SetBold(true);
    PanelTextlbl->setHAlign(txTextAlign::xtCenter);
    PanelTextlbl->setvAlign(txTextAlign::xtCenter);
    PanelTextlbl->show();
}

void txRectangle::SP(QWidget* aControl)
{
    // A null control is ignored.
    if (aControl)
        aControl->setParent(this);
}

void txRectangle::recordMouse(const QMouseEvent* event, bool withButton)
{
    if (withButton) {
        // Every other button counts as left.
        switch (event->button()) {
        case Qt::RightButton:
            mButton = TMouseButton::mbRight;
            break;
        case Qt::MiddleButton:
            mButton = TMouseButton::mbMiddle;
            break;
        default:
            mButton = TMouseButton::mbLeft;
            break;
        }
    }
    // Positions are widget-local, as QMouseEvent::position gives them.
    mx = float(event->position().x());
    my = float(event->position().y());
}

void txRectangle::mousePressEvent(QMouseEvent* event)
{
    // The base handler runs first and the event is then accepted, so it does not go on to the
    // parent; the hook sees the button and position just recorded.
    txRectangleBase::mousePressEvent(event);
    event->accept();
    recordMouse(event, true);
    IntMouseDown();
}

void txRectangle::mouseMoveEvent(QMouseEvent* event)
{
    txRectangleBase::mouseMoveEvent(event);
    // Moves update only the position; mButton keeps the button of the last press or release.
    recordMouse(event, false);
    IntMouseMove();
}

void txRectangle::mouseReleaseEvent(QMouseEvent* event)
{
    txRectangleBase::mouseReleaseEvent(event);
    event->accept();
    recordMouse(event, true);
    IntMouseUp();
}

void txRectangle::enterEvent(QEnterEvent* event)
{
    txRectangleBase::enterEvent(event);
    IntMouseEnter();
}

void txRectangle::leaveEvent(QEvent* event)
{
    txRectangleBase::leaveEvent(event);
    IntMouseLeave();
}

void txRectangle::resizeEvent(QResizeEvent* event)
{
    txRectangleBase::resizeEvent(event);
    // The label takes the new size before the IntResize hook runs.
    if (PanelTextlbl)
        fillParent(PanelTextlbl);
    IntResize();
}
