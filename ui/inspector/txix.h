#pragma once
// txix, the property inspector: a tree view over txixModel that paints its rows in the info or
// edit style, edits values in place through the properties' setters, and offers a menu to
// expand, collapse, size and edit lists. UI thread only.
#include "ui/inspector/ixmodel.h"

#include <QAbstractItemModel>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

class txix;

using txixEditEvent = TEvent<const TValue&>;
using txixNodeEvent = TEvent<TObject*, txixNode*>;
using txixObjectEvent = TEvent<TObject*, TObject*>;
using TObjectInspectorGenericRenamed = TEvent<TObject*, TObject*, TObject*, QString&, bool>;

// The tree's rows as a Qt item model: column texts as painted, flags from the may-open rules.
class txixItemModel : public QAbstractItemModel, public txixModelListener {
public:
    explicit txixItemModel(txix& ix);
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    txixNode* node(const QModelIndex& i) const;
    QModelIndex indexOf(txixNode* n, int column = 0) const;

    void beginReset() override { beginResetModel(); }
    void endReset() override { endResetModel(); }
    void beginInsert(txixNode* p, int row) override { beginInsertRows(indexOf(p), row, row); }
    void endInsert() override { endInsertRows(); }
    void beginRemove(txixNode* p, int row) override { beginRemoveRows(indexOf(p), row, row); }
    void endRemove() override { endRemoveRows(); }
    void nodeChanged(txixNode* n) override;
    void activeNodeChanged(txixNode* n) override;

private:
    txix& m_ix;
};

// Paints rows in the inspector's colours, measures texts for the column widths, and makes the
// editor that fits each property's kind.
class txixDelegate : public QStyledItemDelegate {
public:
    explicit txixDelegate(txix& ix);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    txix& m_ix;
};

class txix : public QTreeView, public TObject {
    ZR_OBJECT(txix, TObject)
public:
    explicit txix(QWidget* parent = nullptr);
    ~txix() override;

    txixModel& tree() { return m_tree; }
    txixItemModel& items() { return m_items; }

    // ---- what the tree offers (Part of the model, forwarded)
    TObject* getaObject() const { return m_tree.getaObject(); }
    void setaObject(TObject* o);
    void ap(const QString& name) { m_tree.ap(name); }
    void UpdateValues() { m_tree.UpdateValues(); }
    void TimedUpdateValues() { UpdateTimer.start(); }

    // ---- appearance
    txixType getixType() const { return m_ixType; }
    void SetIXType(txixType t);
    txIXStyle getixStyle() const { return m_ixStyle; }
    void setIXStyle(txIXStyle s);
    void APplyDefaultStyle();
    void SetBGStyle(txBGStyle s) { BGstyle = s; viewport()->update(); }
    void setBGColor(TAlphaColor c) { BGColor = c; viewport()->update(); }
    void SetLineColor(TAlphaColor c) { LineColor = c; viewport()->update(); }
    void SetLineStyle(txIXLineStyle s) { LineStyle = s; viewport()->update(); }
    void SetNoSelectStyle(bool v) { NoSelectStyle = v; viewport()->update(); }
    void SetNoLHS(bool v);
    void SetColTextLeft(const QString& t);
    void SetColTextRight(const QString& t);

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
    int hMargin = 0;
    bool DisableWheel = false;
    bool initDone = false;
    int TopHeight = 60;

    // The fill, text and stroke colours of a row as painted.
    QColor nodeColor(txixNode* n, bool selected);
    QColor nodeTextColor(txixNode* n, bool selected) const;

    // ---- editing and the active row
    bool mayOpen(txixNode* n, int column) const;
    txixNode* getActiveNode() const { return m_tree.activeNode(); }
    void SetActiveNode(txixNode* n) { m_tree.setActiveNode(n); }
    TObject* GetActiveObject() const;
    TObject* GetActiveObjectList() const;
    TObject* GetActiveObjectListItem() const;
    TObject* GetSelectedObject() const;
    QPointer<QWidget> Editor;
    QString GetEditValue() const;
    txixNode* FindObjectNode(TObject* o, txixNode* start) const;
    txixNode* Find(TObject* o);
    QString GetNodeHash(txixNode* n) const;

    txixEditEvent onEdit, onEditing;
    TNotifyEvent onFinishEditing, onCancelEditing;
    TObjectInspectorGenericRenamed onGenericRenamed;
    txixNodeEvent onActiveNodeCHange;
    txixObjectEvent OnActiveObjectChange;

    // ---- sizing and menu
    bool EnableAutoHeight = false;
    bool EnableColAutoWidth = true;
    bool EnableMenu = true;
    int getFontSize() const { return m_fontSize; }
    void SetFontSize(int s);
    int NormalFontSize = 0;
    bool showColumns = false;
    QString FullWidthCol;
    int cwExtra = 0;
    bool FullWidth = false;
    int ReqColWidth = 0; // the columns' total width at the last auto-width pass
    bool Expanding = false; // a full expand or collapse is running
    void doColAutoWidth(int delayMs);
    void doAutoHeight();
    int GetNodeHeights() const;
    void FullExpand();
    void FullCollapse();
    QMenu pm;
    QAction* menuItem(const QString& name) const;
    void pmclick(QAction* item);
    QTimer UpdateTimer, TimerColAutoWidth;

    // Called by the item model and the delegate.
    void activeChanged(txixNode* n);
    void editOpened(txixNode* n, int column, QWidget* editor);
    void editAccepted(txixNode* n, int column, const QString& text, const TValue* value);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void InitMenu();
    void applyEditTriggers();

    txixModel m_tree;
    txixItemModel m_items;
    txixDelegate m_delegate;
    txixType m_ixType = txixType::ixInfo;
    txIXStyle m_ixStyle = txIXStyle::Light;
    int m_fontSize = 0;
    TObject* m_activeObject = nullptr;
    bool m_committed = false;
    txixNode* m_editNode = nullptr;
    int m_editColumn = -1;
};
