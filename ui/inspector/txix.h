#pragma once
// txix: the property inspector, a tree view that paints, edits and sizes property rows.
// A tree view over txixTree (through txixQtModel) that paints its rows in the info or edit style,
// edits values in place through the properties' setters, and offers a menu to expand, collapse,
// size and edit lists. UI thread only.
#include "ui/inspector/ixappearance.h"
#include "ui/inspector/ixlookup.h"
#include "ui/inspector/ixtree.h"
#include "ui/inspector/txixdelegate.h"
#include "ui/inspector/txixqtmodel.h"

#include <QFont>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

class txix;
class txFont;
class txIcons;
class BitmapCollection;

using txixEditEvent = TEvent<const TValue&>;
using txixNodeEvent = TEvent<TObject*, txixNode*>;
using txixObjectEvent = TEvent<TObject*, TObject*>;
using TObjectInspectorGenericRenamed = TEvent<TObject*, TObject*, TObject*, QString&, bool>;
using txixDoubleEvent = TEvent<TObject*, double>;

// Every inspector adds itself to GlobalIXList when it is made while this is on (off unless a
// caller turns it on); an inspector leaves the list when it is destroyed.
extern bool ixEnableGlobalList;
QList<txix*>& GlobalIXList();

// One column of the inspector: its name and header text, its fills and its header's font.
struct txixColumn {
    int index = 0;
    QString name;
    QString headerText;
    TAlphaColor fill = 0;
    TAlphaColor headerFill = 0;
    QFont headerFont;
    TAlphaColor headerFontColor = 0xFF000000;
    int fontSize = 0;
    // Carried: the inspector draws its own headers and offers no filter on them.
    bool filtering = false;
};

class txix : public QTreeView, public TObject {
    ZR_OBJECT(txix, TObject)
public:
    explicit txix(QWidget* parent = nullptr);
    ~txix() override;

    txixTree& tree() { return m_tree; }
    txixQtModel& items() { return m_items; }

    // ---- what the tree offers
    TObject* getaObject() const { return m_tree.getaObject(); }
    void setaObject(TObject* o);
    void ap(const QString& name) { m_tree.ap(name); }
    void UpdateValues() { m_tree.UpdateValues(); }
    void TimedUpdateValues() { UpdateTimer.start(); }
    void InternalRebuildList(bool update = true) { m_tree.InternalRebuildList(update); }

    // ---- construction
    // The defaults, in their order; a failure is logged ("init") and leaves initDone false.
    void init();
    // Takes the expand and collapse glyphs from the icon pictures.
    void IconsReady(TObject* sender);
    // The icon set header icons and glyphs come from; handed in by the window, not owned, and
    // alive as long as the inspector. Without one a header icon is refused and the glyphs are
    // the program's own. Handing one in makes its bitmap container the tree's and takes the
    // glyphs afresh.
    txIcons* icons() const { return m_icons; }
    void SetIcons(txIcons* set);
    // The tree's bitmap container, where header icons are found by name; not owned.
    BitmapCollection* BitmapContainer() const { return m_bitmaps; }
    void SetBitmapContainer(BitmapCollection* bc);
    QString expandicon, collapseicon, rooticonOpen, rootIconClosed;
    QString GetDocURL() const { return QString(); }

    // ---- appearance
    txixType getixType() const { return m_ixType; }
    void SetIXType(txixType t);
    txIXStyle getixStyle() const { return m_ixStyle; }
    void setIXStyle(txIXStyle s);
    void APplyDefaultStyle();
    void APplyColumnStyles();
    void SetBGStyle(txBGStyle s);
    void setBGColor(TAlphaColor c);
    void SetLineColor(TAlphaColor c);
    void SetBorderColor(TAlphaColor c);
    void SetLineStyle(txIXLineStyle s)
    {
        LineStyle = s;
        viewport()->update();
    }
    void SetNoSelectStyle(bool v)
    {
        NoSelectStyle = v;
        viewport()->update();
    }
    void SetNoLHS(bool v);
    void SetColTextLeft(const QString& t);
    void SetColTextRight(const QString& t);
    // The header font: every change of it is copied into the columns' header fonts.
    txFont* topFont() const { return m_topFont.get(); }
    void doAllFontChange(TObject* sender);

    // Columns: column 0, column 1, by index, by name (without regard to case); nullptr when
    // there is none.
    txixColumn* CL() { return col(0); }
    // The tree's column appearance and node appearance: changes through them reach the view.
    txixColumnAppearance& CA() { return m_ca; }
    const txixColumnAppearance& CA() const { return m_ca; }
    txixNodeAppearance& NA() { return m_na; }
    const txixNodeAppearance& NA() const { return m_na; }
    txixColumn* CR() { return col(1); }
    txixColumn* col(int index);
    txixColumn* col(const QString& name);
    int colCount() const { return int(m_columns.size()); }
    txixColumn* NewCol(const QString& text, const QString& name, bool mayShow, int width);
    QString cn(int) const { return QString(); }
    void SetColIcon(txixColumn* column, const QString& identifier);

    // Colours from the styler's style in force; each answers whether the styler had one.
    bool ApplyAllStyles() { return ApplyBGStyle(); }
    bool ApplyBGStyle();
    bool ApplyLineStyle();
    bool ApplySelStyle();
    bool ApplyTextStyle();
    bool ApplyBorder();

    txBGStyle BGstyle = txBGStyle::bgTrans;
    TAlphaColor BGColor = 0xFFFFFFFF;
    TAlphaColor TopColor = 0;
    TAlphaColor LineColor = 0xFF000000;
    TAlphaColor SelLineColor = 0xFF000000;
    txIXLineStyle LineStyle = txIXLineStyle::lsBottom;
    TAlphaColor TextColor = 0xFF000000;
    TAlphaColor SelTextColor = 0xFF000000;
    TAlphaColor SelNodeColor = 0xFFFFFFFF;
    bool NoSelectStyle = false;
    TAlphaColor ChangedColor = 0xFF90EE90;
    bool AlternatingRows = false;
    TAlphaColor AlternatingColor = 0;
    TAlphaColor ExtendedNodeColor = 0;
    TAlphaColor ExtendedNodeTextColor = 0;
    TAlphaColor BorderColor = 0;
    TAlphaColor ColSeperatorColor = 0;
    QString ColTextLeft, ColTextRight;
    bool noLHS = false;
    int ColHMargin = 9;
    int ColVMargin = 9;
    int hMargin = 0;
    bool DisableWheel = false;
    bool initDone = false;
    int TopHeight = 60;
    // Set at construction; nothing reads them.
    int IconSize = 32;
    bool AutoWidth = false;
    bool AutoHeight = false;

    // The fill, text and stroke colours of a row as painted.
    QColor nodeColor(txixNode* n, bool selected);
    QColor nodeTextColor(txixNode* n, bool selected) const;

    // ---- editing and the active row
    bool mayOpen(txixNode* n, int column) const;
    // The platform's object editor window never opens from the inspector.
    void DoBeforeOpenObjectEditor(bool& mayOpen) const { mayOpen = false; }
    txixNode* getActiveNode() const { return m_tree.activeNode(); }
    void SetActiveNode(txixNode* n) { m_tree.setActiveNode(n); }
    TObject* GetActiveObject() const;
    TObject* GetActiveObjectList() const;
    TObject* GetActiveObjectListItem() const;
    TObject* GetSelectedObject() const;
    QPointer<QWidget> Editor;
    QString GetEditValue() const;
    void SetEditValue(const QString& text);
    // The property of the row that has the focus, and its kind (Unknown without one).
    const PropInfo* GetEditProp() const;
    TypeKind GetTypeKind() const;
    // Accepts the open edit, then tells onEditing.
    void StopInternalEditing();
    // The inspector lost the focus: an open edit is accepted.
    void doOnExit(TObject* sender);
    bool CopyonDblClick = false;

    // ---- lookup: typing over the tree selects the next row whose name begins with the key
    txixLookup Lookup;
    void keyboardSearch(const QString& search) override;
    // A double click on a header's divider fits the column to its contents.
    bool columnAutoSizeOnDblClick() const { return m_autoSizeOnDblClick; }
    void SetColumnAutoSizeOnDblClick(bool on);

    // ---- searches
    txixNode* FindObjectNode(TObject* o, txixNode* start) const;
    txixNode* FindObjectPropNode(txixNode* node, const PropInfo* p) const;
    txixNode* Find(TObject* o);
    QString GetNodeHash(txixNode* n) const;
    txixNode* FIndNodeHash(const QString& hash);
    txixNode* SelectNodeHash(const QString& hash);
    // The first list or element row whose object is of exactly this class.
    txixNode* SelectFirstObject(const ClassInfo& c);
    void Reload(TObject* o, bool keepSelection);
    void reload() { Reload(getaObject(), false); }
    void ScrolltoActive();
    // The active row's path from the top, " > " between the names, after RootName when set.
    QString FullPropName() const;
    QString RootName;

    txixEditEvent onEdit, onEditing;
    TNotifyEvent onFinishEditing, onCancelEditing;
    TObjectInspectorGenericRenamed onGenericRenamed;
    txixNodeEvent onActiveNodeCHange;
    txixObjectEvent OnActiveObjectChange;

    // ---- sizing
    bool EnableAutoHeight = false;
    bool EnableAutoWidth = false;
    bool EnableColAutoWidth = true;
    bool DisableTestSizing = false;
    int getFontSize() const { return m_fontSize; }
    void SetFontSize(int s);
    int NormalFontSize = 0;
    QString FullWidthCol;
    int getFullWidthColIdx();
    int cwExtra = 0;
    bool FullWidth = false;
    double ReqColWidth = 0; // the visible columns' total width at the last auto-width pass
    void SetReqColWidth(double x);
    txixDoubleEvent onREqColWidthChange;
    TNotifyEvent onAfterAutoSize;
    // -1: now; otherwise after t ms (0: the timer's own delay); a pending run absorbs later
    // requests. Below -1 raises std::out_of_range.
    void doColAutoWidth(int delayMs);
    // What a column needs to show its heading whole, and its widest text as it is painted.
    int headingWidth(int column) const;
    int rowTextWidth(int column) const;
    // A full-width column is narrowed to the view, but not below this.
    static constexpr int kMinFullWidthCol = 60;
    void doAutoSize(int delayMs);
    void doTimedAutoSize(int delayMs) { doAutoSize(delayMs); }
    void doAutoWidth(int t = -1);
    void doAutoHeight(int t = -1);
    int GetNodeHeights() const;
    bool DrawnAll();
    // The measured height of one text line; 0: the next painted text is measured.
    float getctextHeight() const { return m_ctextHeight; }
    void SetcTextHeight(float h);
    int FixedHeight = 0;
    void SetFixedHeight(int n);
    void SetFixedNodeHeight(int) {}
    // The row height in force: fixed, or 0 for variable heights.
    float rowFixedHeight() const { return m_na.heightMode() == txixHeightMode::nhmFixed ? m_na.fixedHeight() : 0.f; }
    bool Expanders = false;
    int ExpanderSize = 48;
    void SetExpanders(bool on);
    void SetExpanderSize(int n);
    void SetTopHeight(int n);
    bool showColumns = false;
    void SetShowColumns(bool on);
    QTimer UpdateTimer, TimerColAutoWidth, AutoSizeTimer, EditTimer;
    static constexpr int kColAutoWidthTag = 50;
    static constexpr int kAutoSizeTag = 600;
    static constexpr int kInfoLevelIndent = 18;

    // ---- expansion
    bool Expanding = false; // a full expand or collapse is running
    bool RootExpandsChildren = false;
    bool feRoot = false, fcRoot = false;
    void FullExpand();
    void FullCollapse();
    void ForceExpandRoot();
    void ForceCollapseRoot();

    // ---- menu
    bool EnableMenu = true;
    void SetEnableMenu(bool v) { EnableMenu = v; }
    QMenu pm;
    QAction* pmAdd(const QString& caption);
    QAction* menuItem(const QString& name) const;
    void pmclick(QAction* item);

    // Called by the item model, the delegate and the header.
    void activeChanged(txixNode* n);
    void editOpened(txixNode* n, int column, QWidget* editor);
    // `changed` false: the editor was left as it opened; the close is accepted, nothing written.
    void editAccepted(txixNode* n, int column, const QString& text, const TValue* value, bool changed);
    void paintHeader(QPainter* p, const QRect& rect, int column) const;
    void measured(txixNode* n, int column, const QString& text, const QRect& cell, const QFont& f);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The parts of init(), in its order.
    void connectParts();
    void setDefaultOptions();
    void setDefaultLook();
    void InitMenu();
    void applyEditTriggers();
    void applyFills();
    void setExpandArea(int size);
    void setUserColumnSizing(bool on);
    void applyNodeAppearance();
    void applyColumnAppearance();
    // The glyph picture of an icon identifier: the icon set's cached file, else the program's own.
    BitmapItem glyphPicture(const QString& identifier);
    txixNode* firstTopRow();
    void expandedHook(const QModelIndex& i);
    void collapsedHook(const QModelIndex& i);
    void startDelayed(QTimer& t, int delayMs, int tag);
    void syncColumns();

    txixTree m_tree;
    txixQtModel m_items;
    txixDelegate m_delegate;
    std::vector<txixColumn> m_columns;
    std::unique_ptr<txFont> m_topFont;
    txixNodeAppearance m_na;
    txixColumnAppearance m_ca;
    txIcons* m_icons = nullptr;
    BitmapCollection* m_bitmaps = nullptr;
    bool m_userColumnSizing = false;
    bool m_autoSizeOnDblClick = true;
    QString m_lookupText;
    qint64 m_lookupAt = 0; // when the last lookup key came (ms since epoch)
    txixType m_ixType = txixType::ixInfo;
    txIXStyle m_ixStyle = txIXStyle::Light;
    int m_fontSize = 0;
    float m_ctextHeight = 0;
    TObject* m_activeObject = nullptr;
    bool m_committed = false;
    bool m_cancelling = false; // an editor is closing without its edit
    bool m_inExpansionRule = false;
    bool m_strokeSolid = false; // the control's own outline, in BorderColor
    txixNode* m_editNode = nullptr;
    QPersistentModelIndex m_pressed; // where the left button went down, for the click that edits
    int m_editColumn = -1;
};
