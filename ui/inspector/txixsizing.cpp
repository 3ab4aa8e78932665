// The inspector's sizing (column auto-width, control width and height, the delayed requests and
// their merge rule, row and text metrics), its expansion rules and its menu.
#include "ui/inspector/txix.h"
#include "ui/inspector/txixheader.h"

#include "core/exceptiontext.h"
#include "core/logger.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>
#include <stdexcept>

void txix::startDelayed(QTimer& t, int delayMs, int tag)
{
    // A pending run absorbs every later request until it fires.
    if (t.isActive())
        return;
    // A delay of 0 or less uses tag as the interval, so doColAutoWidth(0) still waits
    // kColAutoWidthTag milliseconds. A request made while the timer runs keeps the interval
    // already set.
    t.setInterval(delayMs > 0 ? delayMs : tag);
    t.start();
}

int txix::getFullWidthColIdx()
{
    // Gives -1 when no column is named, or when the name matches no column.
    if (FullWidthCol.isEmpty())
        return -1;
    const txixColumn* c = col(FullWidthCol);
    return c ? c->index : -1;
}

void txix::SetReqColWidth(double x)
{
    // onREqColWidthChange is told only when the width differs, and it is told before the new value
    // is stored.
    if (x != ReqColWidth)
        onREqColWidthChange(this, x);
    ReqColWidth = x;
}

void txix::doColAutoWidth(int delayMs)
{
    // -1 runs the fit at once, while 0 or more schedules it. Anything below -1 throws.
    if (delayMs < -1)
        throw std::out_of_range("doColAutoWidth: a delay below -1");
    // Before initialisation, no fit runs and none is scheduled.
    if (!initDone)
        return;
    if (delayMs != -1) {
        startDelayed(TimerColAutoWidth, delayMs, kColAutoWidthTag);
        return;
    }
    if (!EnableColAutoWidth)
        return;
    try {
        const int scrollW = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
        if (FullWidth && m_tree.columnCount() >= 2) {
            // Column 0 gets its measured text width plus the expand area, and column 1 takes the
            // rest less the scrollbar and 5 pixels. With a width of 300, column 0 at 120 and a 15
            // pixel scrollbar, column 1 gets 160.
            if (columnWidth(0) != m_tree.column(0).getCW())
                setColumnWidth(0, m_tree.column(0).getCW() + m_na.expandWidth());
            // The measured width is cleared so the next paint measures again.
            m_tree.column(0).ResetCW();
            setColumnWidth(1, width() - columnWidth(0) - scrollW - 5);
        } else {
            int total = 0;
            bool first = true;
            for (int c = 0; c < m_tree.columnCount(); ++c) {
                txColData& cd = m_tree.column(c);
                if (!isColumnHidden(c)) {
                    // The widths measured while painting are reset after every fit; a control
                    // that follows its columns must not shrink below its texts when a fit comes
                    // before the next paint.
                    const int text = EnableAutoWidth ? std::max(cd.getCW(), rowTextWidth(c)) : cd.getCW();
                    // The need is the text width plus cwExtra, plus the expand area for the first
                    // visible column only, but never less than the heading width. Text 80, cwExtra
                    // 10, expand 16 and heading 60 give 106.
                    const int need = std::max(text + cwExtra + (first ? m_na.expandWidth() : 0), headingWidth(c));
                    if (columnWidth(c) != need)
                        setColumnWidth(c, need);
                    first = false;
                    total += columnWidth(c);
                }
                // Hidden columns also have their measured width cleared.
                cd.ResetCW();
            }
            SetReqColWidth(total);
            const int available = width() - scrollW;
            const int full = getFullWidthColIdx();
            if (full >= 0 && !isColumnHidden(full)) {
                // Example: with 400 available, a total of 340 and the full column at 150, that
                // column grows to 210. With a total of 460 it shrinks to 90, or to
                // kMinFullWidthCol if that is larger.
                if (available > total) {
                    setColumnWidth(full, columnWidth(full) + (available - total));
                } else if (total > available) {
                    // Long values are cut where they are drawn; the other columns (the names)
                    // stay in view and the tree has nothing to scroll sideways.
                    setColumnWidth(full, std::max(kMinFullWidthCol, columnWidth(full) - (total - available)));
                }
            }
        }
        // Whichever path ran, the tree's stored widths are copied from the view's actual column
        // widths.
        for (int c = 0; c < m_tree.columnCount(); ++c)
            m_tree.setColumnWidth(c, columnWidth(c));
        if (EnableAutoWidth)
            doAutoWidth();
    } catch (...) {
        vyrn().error(QStringLiteral("colAutoSize"), currentExceptionText());
    }
}

int txix::headingWidth(int column) const
{
    // A hidden header adds nothing, so the fit then rests on the row texts alone.
    if (header()->isHidden() || column < 0 || column >= int(m_columns.size()))
        return 0;
    const txixColumn& c = m_columns[std::size_t(column)];
    int icon = 0;
    // The icon's share is the right edge of the icon square measured from x 0, plus a margin. For
    // a 24 high header with margins 4 and 3, the square spans 4 to 22, giving 26. paintHeader
    // likewise starts the text one margin after the icon area.
    if (const_cast<txixTree&>(m_tree).column(column).xIcon)
        icon = int(std::ceil(headerIconRect(QRectF(0, 0, 1, header()->height()), ColHMargin, ColVMargin).right())) +
            ColHMargin;
    return icon + 2 * ColHMargin +
        int(std::ceil(QFontMetricsF(c.headerFont)
                          .horizontalAdvance(c.headerText.isEmpty() ? QStringLiteral(" ") : c.headerText)));
}

int txix::rowTextWidth(int column) const
{
    // As the delegate measures a painted cell: the text from 4 past the cell's left, plus the
    // column's margin; the name column's cells start after the tree's indentation.
    const QFontMetricsF metrics(font());
    const int margin = const_cast<txixTree&>(m_tree).column(column).cwMargin;
    int widest = 0;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < m_items.rowCount(parent); ++r) {
            const QModelIndex i = m_items.index(r, column, parent);
            // With root decoration and an indentation of 20, a top-level name cell starts at 20,
            // and one level deeper at 40.
            const int indent = column == 0 ? indentation() * (depth + (rootIsDecorated() ? 1 : 0)) : 0;
            const QString text = i.data(Qt::DisplayRole).toString();
            // Example: indent 20, a text advance of 57.3 rounded up to 58, and a margin of 6 give
            // 20 + 4 + 58 + 6 = 88.
            widest = std::max(widest, indent + 4 + int(std::ceil(metrics.horizontalAdvance(text))) + margin);
            // Expansion is tracked on column 0, so the walk descends through the first-column
            // index whatever column is being measured.
            const QModelIndex first = m_items.index(r, 0, parent);
            if (isExpanded(first))
                walk(first, depth + 1);
        }
    };
    walk({}, 0);
    return widest;
}

void txix::doAutoSize(int delayMs)
{
    if (delayMs < -1)
        throw std::out_of_range("doAutoSize: a delay below -1");
    if (delayMs != -1) {
        startDelayed(AutoSizeTimer, delayMs, kAutoSizeTag);
        return;
    }
    // The columns are fitted first, so that the control width below is summed from their new
    // widths; the height follows, then onAfterAutoSize.
    doColAutoWidth(-1);
    doAutoWidth();
    doAutoHeight();
    onAfterAutoSize(this);
}

void txix::doAutoWidth(int)
{
    if (!initDone || !EnableAutoWidth)
        return;
    int total = 0;
    for (int c = 0; c < m_tree.columnCount(); ++c)
        if (!isColumnHidden(c))
            total += columnWidth(c);
    // The control's width becomes exactly the sum of its visible columns' widths.
    if (width() != total)
        setFixedWidth(total);
}

void txix::doAutoHeight(int)
{
    if (!initDone || !EnableAutoHeight)
        return;
    TLogProvider* provider = logProvider();
    if (TLogger* master = provider ? provider->masterLogger() : nullptr)
        master->Send(QStringLiteral("Doing auto height"), height());
    const int headerH = header()->isHidden() ? 0 : header()->height();
    // The height is all visible rows plus the header and 2 pixels. Five rows of 20 and a 24 pixel
    // header give 126.
    setFixedHeight(GetNodeHeights() + headerH + 2);
}

int txix::GetNodeHeights() const
{
    int h = 0;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < m_items.rowCount(parent); ++r) {
            const QModelIndex i = m_items.index(r, 0, parent);
            // A row whose height is not yet known, 0 or less, counts as high as the first
            // top-level row's size hint.
            h += rowHeight(i) > 0 ? rowHeight(i) : sizeHintForRow(0);
            if (isExpanded(i))
                walk(i);
        }
    };
    walk({});
    return h;
}

bool txix::DrawnAll()
{
    bool all = true;
    // Gives true only when every node has DoneCW set; an empty tree also gives true.
    m_tree.forEach([&](txixNode* n) { all = all && n->data.DoneCW; });
    return all;
}

void txix::resizeEvent(QResizeEvent* e)
{
    QTreeView::resizeEvent(e);
    try {
        // A resize schedules a fit instead of running one, so the many resize events of a drag
        // merge into one fit.
        doColAutoWidth(0);
    } catch (...) {
        vyrn().error(QStringLiteral("resize"), currentExceptionText());
    }
}

void txix::SetFontSize(int s)
{
    // Clearing the text height sets fixed-height rows to 0 + 1.5 = 1.5.
    SetcTextHeight(0);
    // Only the first size ever set becomes the normal size that Normal Text returns to.
    if (m_fontSize == 0)
        NormalFontSize = s;
    m_fontSize = s;
    // A size of 0 or less is stored, but the font is left as it is.
    if (s > 0) {
        QFont f = font();
        f.setPixelSize(s);
        setFont(f);
    }
    APplyColumnStyles();
    doColAutoWidth(0);
}

void txix::SetcTextHeight(float h)
{
    // Example: a text height of 14 sets fixed rows to 15.5.
    m_ctextHeight = h;
    try {
        // Fixed rows are re-fitted to one text line after every font change.
        if (m_na.heightMode() == txixHeightMode::nhmFixed && m_na.fixedHeight() != h + 1.5f)
            m_na.setFixedHeight(h + 1.5f);
    } catch (...) {
        vyrn().error(QStringLiteral("setCtextHeight"), currentExceptionText());
    }
}

void txix::SetFixedHeight(int n)
{
    FixedHeight = n;
    // A positive count fixes the rows at that height. Zero or less clears it and gives variable
    // rows a 20 pixel minimum.
    m_na.setFixedHeight(n > 0 ? float(n) : 0.f);
    if (n <= 0)
        m_na.setVariableMinimumHeight(20);
}

void txix::SetExpanders(bool on)
{
    Expanders = on;
    if (on) {
        setExpandArea(ExpanderSize);
        // Switched off before: the expand glyphs come back from the icon they were taken from.
        if (m_na.expandGlyph().data.isEmpty())
            m_na.setExpandGlyphs(glyphPicture(expandicon));
    } else {
        m_na.removeExpandGlyphs();
        setExpandArea(0);
    }
}

void txix::SetExpanderSize(int n)
{
    ExpanderSize = n;
    // Re-applying the current state makes the new size take effect only while expanders are on.
    SetExpanders(Expanders);
}

void txix::SetTopHeight(int n)
{
    TopHeight = n;
    // While columns are hidden the header height stays 0, and TopHeight is applied once they are
    // shown.
    if (showColumns)
        m_ca.setHeaderHeight(n);
}

void txix::SetShowColumns(bool on)
{
    showColumns = on;
    if (on) {
        m_ca.setHeaderHeight(TopHeight);
        // Showing columns sets each column's visibility from its AllowShow flag. Hiding columns
        // leaves each column's visibility untouched.
        for (int c = 0; c < m_tree.columnCount(); ++c) {
            txColData& d = m_tree.column(c);
            vyrn().Send(col(c)->headerText, &d);
            setColumnHidden(c, !d.AllowShow);
        }
        setUserColumnSizing(true);
    } else {
        m_ca.setHeaderHeight(0);
        setUserColumnSizing(false);
    }
    APplyColumnStyles();
    doColAutoWidth(0);
}

// ---- expansion -------------------------------------------------------------------------------

txixNode* txix::firstTopRow()
{
    auto& top = m_tree.root()->children;
    // Null when the tree has no rows.
    return top.empty() ? nullptr : top.front().get();
}

void txix::expandedHook(const QModelIndex& i)
{
    // Expansions and collapses made by the rule itself return here, so the rule does not set
    // itself off again.
    if (m_inExpansionRule)
        return;
    if (m_items.node(i) == firstTopRow()) {
        // feRoot, set by ForceExpandRoot, lets one expansion of the first row through unchanged
        // and is then cleared.
        if (feRoot) {
            feRoot = false;
        } else if (RootExpandsChildren) {
            // The first row stays as it was; its children open instead.
            m_inExpansionRule = true;
            collapse(i);
            for (int r = 0; r < m_items.rowCount(i); ++r)
                expand(m_items.index(r, 0, i));
            m_inExpansionRule = false;
            // After the rule's many expansions, one full auto-size runs 10 ms later.
            doAutoSize(10);
            return;
        }
    }
    // During FullExpand and FullCollapse the per-row fit is skipped; those methods run a single
    // fit at the end.
    if (!Expanding)
        doColAutoWidth(500);
}

void txix::collapsedHook(const QModelIndex& i)
{
    if (m_inExpansionRule)
        return;
    const bool first = m_items.node(i) == firstTopRow();
    // fcRoot, set by ForceCollapseRoot, lets one collapse of the first row through unchanged.
    if (fcRoot && first) {
        fcRoot = false;
    } else {
        vyrn().Send(QStringLiteral("DoBeforeCollapseNode"));
        if (first && RootExpandsChildren) {
            vyrn().Send(QStringLiteral("Rootexpandschildren"));
            m_inExpansionRule = true;
            // Collapsing the first row instead keeps it open and folds its children.
            expand(i);
            for (int r = 0; r < m_items.rowCount(i); ++r)
                collapse(m_items.index(r, 0, i));
            m_inExpansionRule = false;
            doAutoSize(10);
            return;
        }
    }
    if (!Expanding)
        doColAutoWidth(0);
}

void txix::FullExpand()
{
    Expanding = true;
    expandAll();
    Expanding = false;
    doColAutoWidth(0);
}

void txix::FullCollapse()
{
    Expanding = true;
    NodeMan().ResetCW();
    collapseAll();
    // After collapseAll, the first top-level row is opened again, so its children stay in view.
    if (txixNode* first = firstTopRow())
        expand(m_items.indexOf(first));
    Expanding = false;
    doColAutoWidth(0);
}

void txix::ForceExpandRoot()
{
    if (txixNode* first = firstTopRow()) {
        // The flag is set before expand so that expandedHook lets this expansion stand.
        feRoot = true;
        expand(m_items.indexOf(first));
    }
}

void txix::ForceCollapseRoot()
{
    if (txixNode* first = firstTopRow()) {
        fcRoot = true;
        collapse(m_items.indexOf(first));
    }
}

// ---- menu ------------------------------------------------------------------------------------

void txix::contextMenuEvent(QContextMenuEvent* e)
{
    // EnableMenu is set by InitMenu; until then a right click shows nothing.
    if (!EnableMenu)
        return;
    pm.popup(e->globalPos());
}

QAction* txix::pmAdd(const QString& caption)
{
    // A caption of '-' adds a separator and returns no action.
    if (caption == QLatin1String("-")) {
        pm.addSeparator();
        return nullptr;
    }
    QAction* a = pm.addAction(caption);
    QString name = caption;
    // The object name is the caption without spaces and in lower case: 'Col auto width' becomes
    // 'colautowidth', the name pmclick matches on.
    a->setObjectName(name.remove(u' ').toLower());
    connect(a, &QAction::triggered, this, [this, a] {
        // An exception from a menu command is logged here instead of leaving the signal handler.
        try {
            pmclick(a);
        } catch (...) {
            vyrn().error(QStringLiteral("pmClick"), currentExceptionText());
        }
    });
    return a;
}

void txix::InitMenu()
{
    for (const char* c : {"Expand All", "Collapse All", "-", "Show Columns", "Col auto width", "-", "Bigger Text",
                          "Normal Text", "Smaller Text", "-", "Dont click", "-", "Add Item", "Delete Item"})
        pmAdd(QString::fromLatin1(c));
    EnableMenu = true;
}

QAction* txix::menuItem(const QString& name) const
{
    // The match ignores case, so 'ExpandAll' finds 'expandall'.
    for (QAction* a : pm.actions())
        if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

void txix::pmclick(QAction* item)
{
    const QString n = item->objectName().toLower();
    vyrn().Send(QStringLiteral("pmClick"), n);
    // A name with no branch, such as 'dontclick' from 'Dont click', is only logged.
    if (n == QLatin1String("expandall"))
        FullExpand();
    else if (n == QLatin1String("collapseall"))
        FullCollapse();
    else if (n == QLatin1String("showcolumns"))
        SetShowColumns(!showColumns);
    else if (n == QLatin1String("colautowidth"))
        doColAutoWidth(-1);
    else if (n == QLatin1String("biggertext")) {
        // Sizes step by 2 pixels from the current size.
        SetFontSize(m_fontSize + 2);
        vyrn().Send(QStringLiteral("Biggertext"), m_fontSize);
    } else if (n == QLatin1String("smallertext")) {
        // Going from 2 to 0 stores 0 and leaves the font as it is. Because the stored size is then
        // 0, the next size set also becomes the normal size.
        SetFontSize(m_fontSize - 2);
        vyrn().Send(QStringLiteral("smallertext"), m_fontSize);
    } else if (n == QLatin1String("normaltext"))
        SetFontSize(NormalFontSize);
    else if (n == QLatin1String("additem"))
        m_tree.DoAddItem(getActiveNode());
    else if (n == QLatin1String("deleteitem"))
        m_tree.DoDeleteItem(getActiveNode());
}
