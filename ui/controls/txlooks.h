#pragma once
// txBrush and txStroke: the looks of a styled rectangle, Normal, Hot and Down fill and outline.
// A fill and an outline that each hold a Normal, a Hot and a Down state, the state in force, and
// the border (radius, sides, corners). No widgets here: the rectangle copies the state in force
// into the brushes it paints with.
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"
#include "ui/controls/txlookstates.h"

#include <QString>

#include <memory>

enum class TBrushKind { None, Solid, Gradient, Bitmap, Resource };
ZR_ENUM(TBrushKind, None, Solid, Gradient, Bitmap, Resource)

enum class TxSide { Top, Left, Bottom, Right };
ZR_ENUM(TxSide, Top, Left, Bottom, Right)
using TxSides = TSet<TxSide>;

enum class txCorner { TopLeft, TopRight, BottomLeft, BottomRight };
ZR_ENUM(txCorner, TopLeft, TopRight, BottomLeft, BottomRight)
using txCorners = TSet<txCorner>;

enum class TCornerType { Round, Bevel, InnerRound, InnerLine };
ZR_ENUM(TCornerType, Round, Bevel, InnerRound, InnerLine)

inline TxSides allSides()
{
    return {TxSide::Top, TxSide::Left, TxSide::Bottom, TxSide::Right};
}
inline txCorners allCorners()
{
    return {txCorner::TopLeft, txCorner::TopRight, txCorner::BottomLeft, txCorner::BottomRight};
}

class txBrush;
class txStroke;

class txBrushState : public TObject {
    ZR_OBJECT(txBrushState, TObject)
public:
    TBrushKind getKind() const { return Kind; }
    void SetKind(TBrushKind v);
    TAlphaColor getcolor() const { return color; }
    void SetColor(TAlphaColor v);
    QString gethtmlColor() const { return htmlColor; }
    void SetHTMLColor(const QString& v);

    TBrushKind Kind = TBrushKind::Solid;
    TAlphaColor color = 0xFFFFFFFF;
    QString htmlColor; // kept for users; the look never reads it
    bool enabled = true;
    TNotifyEvent onChanged;
    txBrush* owner = nullptr;

private:
    void doChange();
};

class txBrush : public txLookStates<txBrushState> {
    ZR_OBJECT(txBrush, TObject)
public:
    txBrush();
    ~txBrush() override;
    void create() override;

    // Refused while `state` is not enabled, and while Down is in force with StaysDown set.
    void SetActive(txBrushState* state);

    // Read and write the Normal state.
    TAlphaColor getcolor() const;
    void SetColor(TAlphaColor v);
    TBrushKind getKind() const;
    void SetKind(TBrushKind v);
    QString gethtmlColor() const;
    void SetHTMLColor(const QString& v);

    bool StaysDown = false;
};

class txStrokeState : public TObject {
    ZR_OBJECT(txStrokeState, TObject)
public:
    float getThickness() const { return Thickness; }
    void SetThickness(float v);
    TBrushKind getKind() const { return Kind; }
    void SetKind(TBrushKind v);
    TAlphaColor getcolor() const { return color; }
    void SetColor(TAlphaColor v);
    QString gethtmlColor() const { return htmlColor; }
    void SetHTMLColor(const QString& v);

    float Thickness = 0;
    TBrushKind Kind = TBrushKind::None;
    TAlphaColor color = 0;
    QString htmlColor; // kept for users; the look never reads it
    // Outline states count only once one of their setters has given them a value.
    bool enabled = false;
    TNotifyEvent onChanged;
    txStroke* owner = nullptr;

private:
    void DoChanged();
};

class txStroke : public txLookStates<txStrokeState> {
    ZR_OBJECT(txStroke, TObject)
public:
    txStroke();
    ~txStroke() override;
    void create() override;

    // Refused only while `state` is not enabled.
    void SetActive(txStrokeState* state) { activate(state); }

    // Read and write the Normal state (htmlColor: read only).
    float getThickness() const;
    void SetThickness(float v);
    TBrushKind getKind() const;
    void SetKind(TBrushKind v);
    TAlphaColor getcolor() const;
    void SetColor(TAlphaColor v);
    QString gethtmlColor() const;
    void SetHTMLColor(const QString&) {}
};

class txBorder : public TObject {
    ZR_OBJECT(txBorder, TObject)
public:
    int getRadius() const { return Radius; }
    void SetRadius(int v);
    TxSides getSides() const { return Sides; }
    void SetSides(TxSides v);
    txCorners getCorners() const { return Corners; }
    void SetCorners(txCorners v);

    int Radius = 0;
    TxSides Sides = allSides();
    txCorners Corners;
    TNotifyEvent onChanged;
};
