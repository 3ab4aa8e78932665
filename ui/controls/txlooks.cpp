/*
 * Implements the fill and outline state objects, their reflection registrations and the look-level
 * accessors that forward to the Normal state. A state setter stores the value, marks the state
 * enabled and tells its owner. The owner passes the change on through its own onChanged only when
 * the sender is the state in force; the state's own onChanged fires in every case. Until create
 * has run makeStates, the Normal accessors return defaults and their setters do nothing. Border
 * setters store the value and notify.
 */
#include "ui/controls/txlooks.h"

#include "core/reflection/reflect.h"

// Each slot gets a fresh state owned by the look, so the state's setters can report back through
// StateChanged.
template<class State> template<class Owner> void txLookStates<State>::makeStates(Owner* owner)
{
    for (auto* slot : {&m_normal, &m_hot, &m_down}) {
        // reset replaces any state the slot held; m_active is then pointed at the new Normal.
        slot->reset(newObject<State>());
        (*slot)->owner = owner;
    }
    // Normal is put in force directly rather than through activate, so no onChanged fires during
    // creation.
    m_active = m_normal.get();
}

// Writes through these published setters also enable the state and notify, like any other call to
// them.
ZR_REGISTER(txBrushState, "ui")
{
    c.prop("Kind", &txBrushState::getKind, &txBrushState::SetKind);
    c.prop("color", &txBrushState::getcolor, &txBrushState::SetColor);
    c.prop("htmlColor", &txBrushState::gethtmlColor, &txBrushState::SetHTMLColor);
    c.prop("enabled", &txBrushState::enabled);
}

ZR_REGISTER(txBrush, "ui")
{
    c.prop("Normal", &txBrush::Normal);
    c.prop("Hot", &txBrush::Hot);
    c.prop("Down", &txBrush::Down);
    // These four are views of the state in force or of Normal, so only the three states themselves
    // are stored.
    c.prop("Active", &txBrush::Active, &txBrush::SetActive).notStored();
    c.prop("color", &txBrush::getcolor, &txBrush::SetColor).notStored();
    c.prop("Kind", &txBrush::getKind, &txBrush::SetKind).notStored();
    c.prop("htmlColor", &txBrush::gethtmlColor, &txBrush::SetHTMLColor).notStored();
    c.prop("StaysDown", &txBrush::StaysDown).isPublic();
}

ZR_REGISTER(txStrokeState, "ui")
{
    c.prop("Thickness", &txStrokeState::getThickness, &txStrokeState::SetThickness);
    c.prop("Kind", &txStrokeState::getKind, &txStrokeState::SetKind);
    c.prop("color", &txStrokeState::getcolor, &txStrokeState::SetColor);
    c.prop("htmlColor", &txStrokeState::gethtmlColor, &txStrokeState::SetHTMLColor);
    c.prop("enabled", &txStrokeState::enabled).isPublic();
}

ZR_REGISTER(txStroke, "ui")
{
    c.prop("Normal", &txStroke::Normal);
    c.prop("Hot", &txStroke::Hot);
    c.prop("Down", &txStroke::Down);
    c.prop("Active", &txStroke::Active, &txStroke::SetActive).notStored();
    c.prop("Thickness", &txStroke::getThickness, &txStroke::SetThickness).notStored();
    c.prop("Kind", &txStroke::getKind, &txStroke::SetKind).notStored();
    c.prop("color", &txStroke::getcolor, &txStroke::SetColor).notStored();
    c.prop("htmlColor", &txStroke::gethtmlColor, &txStroke::SetHTMLColor).notStored();
}

ZR_REGISTER(txBorder, "ui")
{
    c.prop("Radius", &txBorder::getRadius, &txBorder::SetRadius);
    c.prop("Sides", &txBorder::getSides, &txBorder::SetSides);
    c.prop("Corners", &txBorder::getCorners, &txBorder::SetCorners);
}

void txBrushState::SetKind(TBrushKind v)
{
    Kind = v;
    doChange();
}

void txBrushState::SetColor(TAlphaColor v)
{
    color = v;
    doChange();
}

void txBrushState::SetHTMLColor(const QString& v)
{
    htmlColor = v;
    doChange();
}

// enabled is set before the owner is told, so a state that has just been given a value can already
// be put in force; the owner forwards only if this state is in force.
void txBrushState::doChange()
{
    enabled = true;
    if (owner)
        owner->StateChanged(this);
    onChanged(this);
}

txBrush::txBrush() = default;
txBrush::~txBrush() = default;

void txBrush::create()
{
    makeStates(this);
}

void txBrush::SetActive(txBrushState* state)
{
    // While Down is in force and StaysDown is set, every request is refused, Normal and Hot
    // included; txRectangle::SetDown(false) clears StaysDown before it asks for another state.
    if (m_active == m_down.get() && StaysDown)
        return;
    activate(state);
}

TAlphaColor txBrush::getcolor() const
{
    // Before create there is no Normal state and the look reads as a default colour.
    return m_normal ? m_normal->color : TAlphaColor();
}
void txBrush::SetColor(TAlphaColor v)
{
    if (m_normal)
        m_normal->SetColor(v);
}
TBrushKind txBrush::getKind() const
{
    return m_normal ? m_normal->Kind : TBrushKind::None;
}
void txBrush::SetKind(TBrushKind v)
{
    if (m_normal)
        m_normal->SetKind(v);
}
QString txBrush::gethtmlColor() const
{
    return m_normal ? m_normal->htmlColor : QString();
}
void txBrush::SetHTMLColor(const QString& v)
{
    if (m_normal)
        m_normal->SetHTMLColor(v);
}

void txStrokeState::SetThickness(float v)
{
    Thickness = v;
    DoChanged();
}

void txStrokeState::SetKind(TBrushKind v)
{
    Kind = v;
    DoChanged();
}

void txStrokeState::SetColor(TAlphaColor v)
{
    color = v;
    DoChanged();
}

void txStrokeState::SetHTMLColor(const QString& v)
{
    htmlColor = v;
    DoChanged();
}

void txStrokeState::DoChanged()
{
    // Outline states start disabled, so this is what first lets activate accept Hot or Down; a Hot
    // outline never given a thickness, kind or colour stays refused, and the Normal outline stays
    // in force.
    enabled = true;
    if (owner)
        owner->StateChanged(this);
    onChanged(this);
}

txStroke::txStroke() = default;
txStroke::~txStroke() = default;

void txStroke::create()
{
    makeStates(this);
}

float txStroke::getThickness() const
{
    return m_normal ? m_normal->Thickness : 0.f;
}
void txStroke::SetThickness(float v)
{
    if (m_normal)
        m_normal->SetThickness(v);
}
TBrushKind txStroke::getKind() const
{
    return m_normal ? m_normal->Kind : TBrushKind::None;
}
void txStroke::SetKind(TBrushKind v)
{
    if (m_normal)
        m_normal->SetKind(v);
}
TAlphaColor txStroke::getcolor() const
{
    return m_normal ? m_normal->color : TAlphaColor();
}
void txStroke::SetColor(TAlphaColor v)
{
    if (m_normal)
        m_normal->SetColor(v);
}
QString txStroke::gethtmlColor() const
{
    return m_normal ? m_normal->htmlColor : QString();
}

// There is no equality check: every call notifies, even with the value already held.
void txBorder::SetRadius(int v)
{
    Radius = v;
    onChanged(this);
}

void txBorder::SetSides(TxSides v)
{
    Sides = v;
    onChanged(this);
}

void txBorder::SetCorners(txCorners v)
{
    Corners = v;
    onChanged(this);
}
