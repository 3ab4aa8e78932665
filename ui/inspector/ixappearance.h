#pragma once
// txixNodeAppearance: the inspector tree's node and column appearance, kept apart from the widget.
// The inspector applies them to its view when told of a change.
#include "ui/controls/txlooks.h"

#include "core/reflection/typeinfo.h"
#include "services/client/icons/bitmapcollection.h"

#include <functional>

// How far a selected row's fill reaches to the left: over the whole row, or from the row's own
// expand area (its level) on.
enum class txixSelectionArea { tsaFull, tsaFromLevel };
ZR_ENUM(txixSelectionArea, tsaFull, tsaFromLevel)

enum class txixHeightMode { nhmVariable, nhmFixed };
ZR_ENUM(txixHeightMode, nhmVariable, nhmFixed)

struct txixStrokeLook {
    TBrushKind kind = TBrushKind::Solid;
    float width = 0.5f;
    TAlphaColor color = 0xFF000000;
};

struct txixFillLook {
    TBrushKind kind = TBrushKind::Solid;
    TAlphaColor color = 0xFFFFFFFF;
};

class txixNodeAppearance {
public:
    // Told after every change that alters something (the view lays out and repaints).
    std::function<void()> onChanged;

    int expandWidth() const { return m_expandWidth; }
    int expandHeight() const { return m_expandHeight; }
    void setExpandArea(int width, int height);

    // The glyphs drawn in the expand area of a collapsed (expand) or an expanded (collapse)
    // row with children; the large ones serve screens with more than one pixel per unit.
    const BitmapItem& expandGlyph(bool large = false) const { return large ? m_expandLarge : m_expand; }
    const BitmapItem& collapseGlyph(bool large = false) const { return large ? m_collapseLarge : m_collapse; }
    void setExpandGlyphs(const BitmapItem& glyph);
    void setCollapseGlyphs(const BitmapItem& glyph);
    // The glyph to draw: the large one where asked and present, else the normal one.
    const BitmapItem& glyph(bool expanded, bool large) const;
    void removeExpandGlyphs();

    txixHeightMode heightMode() const { return m_heightMode; }
    float fixedHeight() const { return m_fixedHeight; }
    // A height above 0 fixes every row at it; 0 or less makes row heights follow their texts.
    void setFixedHeight(float height);
    int variableMinimumHeight() const { return m_minHeight; }
    void setVariableMinimumHeight(int height);
    // The height of a row whose text needs `contentHeight`.
    int rowHeight(int contentHeight) const;

    txixSelectionArea selectionArea() const { return m_selectionArea; }
    void setSelectionArea(txixSelectionArea a);

    const txixStrokeLook& stroke() const { return m_stroke; }
    void setStroke(const txixStrokeLook& s);
    void setStrokeColor(TAlphaColor c);
    const txixFillLook& fill() const { return m_fill; }
    void setFillColor(TAlphaColor c);
    void setFillKind(TBrushKind k);

    // The view draws neither a focus frame, tree lines nor lines between a row's cells; the
    // settings are kept for callers that read them.
    bool showFocus() const { return m_showFocus; }
    void setShowFocus(bool on);
    bool showLines() const { return m_showLines; }
    void setShowLines(bool on);
    TBrushKind columnStroke() const { return m_columnStroke; }
    void setColumnStroke(TBrushKind k);

private:
    void changed();

    int m_expandWidth = 0, m_expandHeight = 0;
    BitmapItem m_expand, m_expandLarge, m_collapse, m_collapseLarge;
    txixHeightMode m_heightMode = txixHeightMode::nhmVariable;
    float m_fixedHeight = 0;
    int m_minHeight = 20;
    txixSelectionArea m_selectionArea = txixSelectionArea::tsaFull;
    txixStrokeLook m_stroke;
    txixFillLook m_fill;
    bool m_showFocus = false;
    bool m_showLines = false;
    TBrushKind m_columnStroke = TBrushKind::None;
};

class txixColumnAppearance {
public:
    std::function<void()> onChanged;

    // The column headers' height; 0 hides them.
    int headerHeight() const { return m_headerHeight; }
    void setHeaderHeight(int height);

    // Stretching makes the columns fill the tree's width: the last column takes what is left,
    // or, with stretch-all, every column takes an equal share.
    bool stretch() const { return m_stretch; }
    void setStretch(bool on);
    bool stretchAll() const { return m_stretchAll; }
    void setStretchAll(bool on);

    // The space right of the last column and below the last row shows the rows' fill; the
    // view does so anyway, and draws every column the same way whatever the optimised display
    // says. Carried for callers that read them.
    bool fillEmptySpaces() const { return m_fillEmptySpaces; }
    void setFillEmptySpaces(bool on);
    bool optimizedColumnDisplay() const { return m_optimized; }
    void setOptimizedColumnDisplay(bool on);

    // Lines between columns and around the headers; the inspector draws its headers itself
    // and draws neither.
    TBrushKind columnStroke() const { return m_columnStroke; }
    void setColumnStroke(TBrushKind k);
    TBrushKind headerStroke() const { return m_headerStroke; }
    void setHeaderStroke(TBrushKind k);

private:
    void changed();

    int m_headerHeight = 0;
    bool m_stretch = false, m_stretchAll = false;
    bool m_fillEmptySpaces = false, m_optimized = false;
    TBrushKind m_columnStroke = TBrushKind::Solid, m_headerStroke = TBrushKind::Solid;
};

// A glyph picture from a file's bytes, its format from the file name's extension; a raster
// picture is decoded where it is drawn (no size when the bytes are none).
BitmapItem glyphItem(const QString& name, const QByteArray& data, const QString& fileName);
