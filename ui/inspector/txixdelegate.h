#pragma once
// txixDelegate: paints the inspector's rows and makes their in-place editors.
// Rows in the inspector's colours, texts measured for the column widths, and the editor that fits
// each property's kind.
#include <QStyledItemDelegate>

class txix;

class txixDelegate : public QStyledItemDelegate {
public:
    explicit txixDelegate(txix& ix);
    // Dynamic properties of an open editor: what it held when it opened, and the text last
    // reported as a confirmed change (the opened text until one is).
    static constexpr const char* kOpenedState = "txixOpenedState";
    static constexpr const char* kToldText = "txixToldText";
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    txix& m_ix;
};
