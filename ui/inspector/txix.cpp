/*
 * The property inspector widget: a QTreeView that shows a txixTree through its own item model
 * (m_items) and delegate. The tree reports its changes to the model as listener. The constructor's
 * init wires the parts together, then applies default options and the default look. Style setters
 * write colour fields, pass fill and stroke values on to the node and column appearance objects,
 * and repaint. Painting overrides fill each row's expand area, draw the branch glyphs and a thin
 * border. Key typing and mouse presses find rows, set the active node and send clicks on links to
 * the tree.
 */
#include "ui/inspector/txix.h"

#include "ui/inspector/ixcell.h"
#include "ui/inspector/txixheader.h"

#include "ui/controls/bitmappicture.h"
#include "ui/controls/iconsource.h"
#include "ui/controls/txfont.h"
#include "ui/styler/txstyler.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "services/client/icons/txicons.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>
#include <stdexcept>

// ixType, ixStyle, FontSize, CW-style pairs go through their setters, so reflective writes run the
// same side effects. Every other property writes its field directly, with no repaint.
ZR_REGISTER(txix, "ui")
{
    c.prop("ixType", &txix::getixType, &txix::SetIXType);
    c.prop("ixStyle", &txix::getixStyle, &txix::setIXStyle);
    c.prop("BGstyle", &txix::BGstyle);
    c.prop("BGColor", &txix::BGColor);
    c.prop("TopColor", &txix::TopColor);
    c.prop("LineColor", &txix::LineColor);
    c.prop("SelLineColor", &txix::SelLineColor);
    c.prop("LineStyle", &txix::LineStyle);
    c.prop("TextColor", &txix::TextColor);
    c.prop("SelTextColor", &txix::SelTextColor);
    c.prop("SelNodeColor", &txix::SelNodeColor);
    c.prop("NoSelectStyle", &txix::NoSelectStyle);
    c.prop("ChangedColor", &txix::ChangedColor);
    c.prop("AlternatingRows", &txix::AlternatingRows);
    c.prop("AlternatingColor", &txix::AlternatingColor);
    c.prop("ExtendedNodeColor", &txix::ExtendedNodeColor);
    c.prop("ExtendedNodeTextColor", &txix::ExtendedNodeTextColor);
    c.prop("BorderColor", &txix::BorderColor);
    c.prop("ColTextLeft", &txix::ColTextLeft);
    c.prop("ColTextRight", &txix::ColTextRight);
    c.prop("noLHS", &txix::noLHS);
    c.prop("hMargin", &txix::hMargin);
    c.prop("DisableWheel", &txix::DisableWheel);
    c.prop("EnableMenu", &txix::EnableMenu);
    c.prop("EnableAutoHeight", &txix::EnableAutoHeight);
    c.prop("EnableColAutoWidth", &txix::EnableColAutoWidth);
    c.prop("FontSize", &txix::getFontSize, &txix::SetFontSize);
    c.prop("FullWidthCol", &txix::FullWidthCol);
    c.prop("TopHeight", &txix::TopHeight);
}

// Checked only in the constructor. The destructor removes the widget from the list whether or not
// it was added.
bool ixEnableGlobalList = false;

QList<txix*>& GlobalIXList()
{
    // Allocated once and never freed, so destructors that run at program exit can still remove
    // themselves.
    static QList<txix*>* list = new QList<txix*>;
    return *list;
}

txix::txix(QWidget* parent) : QTreeView(parent), m_items(*this), m_delegate(*this)
{
    cwExtra = 0;
    SetcTextHeight(0);
    if (ixEnableGlobalList)
        GlobalIXList().append(this);
    // init runs after m_items and m_delegate were built in the initializer list, because
    // connectParts installs them on the view.
    init();
}

txix::~txix()
{
    GlobalIXList().removeAll(this);
    m_tree.setListener(nullptr);
}

void txix::init()
{
    // Any exception is logged and the remaining steps are skipped. initDone becomes true only when
    // connection, defaults, look and menu all succeeded.
    try {
        connectParts();
        setDefaultOptions();
        setDefaultLook();
        InitMenu();
        initDone = true;
        APplyColumnStyles();
    } catch (...) {
        vyrn().error(QStringLiteral("init"), currentExceptionText());
    }
}

// The tree, its model, delegate and header joined up; the timers and the view's signals connected.
void txix::connectParts()
{
    // The tree's events then name the widget as their sender, not the tree.
    m_tree.sender = this;
    m_tree.setListener(&m_items);
    m_tree.onAutoSize = [this](int ms) {
        // A delay of 0 sizes the columns at once; any other delay goes through doAutoSize.
        if (ms == 0)
            doColAutoWidth(0);
        else
            doAutoSize(ms);
    };
    setModel(&m_items);
    setItemDelegate(&m_delegate);
    setHeader(new txixHeader(*this)); // the view owns its header
    // One txixColumn record per tree column. setDefaultOptions and setDefaultLook index columns 0
    // and 1 right after this.
    syncColumns();
    m_na.onChanged = [this] { applyNodeAppearance(); };
    m_ca.onChanged = [this] { applyColumnAppearance(); };
    // Until a style sets one, the expand area is the tree view's own.
    m_na.setExpandArea(indentation(), indentation());
    applyColumnAppearance();

    // Only UpdateTimer and EditTimer get an interval here. Each fires once, 600 ms after it is
    // started.
    for (QTimer* t : {&TimerColAutoWidth, &AutoSizeTimer, &UpdateTimer, &EditTimer})
        t->setSingleShot(true);
    connect(&TimerColAutoWidth, &QTimer::timeout, this, [this] { doColAutoWidth(-1); });
    connect(&AutoSizeTimer, &QTimer::timeout, this, [this] { doAutoSize(-1); });
    UpdateTimer.setInterval(600);
    connect(&UpdateTimer, &QTimer::timeout, this, [this] { m_tree.UpdateValues(); });
    EditTimer.setInterval(600);
    connect(&EditTimer, &QTimer::timeout, this, [this] { doAutoSize(-1); });

    // The icon set, when the window hands one in, brings its bitmap container (SetIcons).
    IconsReady(this);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { expandedHook(i); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { collapsedHook(i); });

    EnableColAutoWidth = true;
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null "now" means focus left the application. An open editor is closed when focus moves
        // outside this widget and its children.
        if (Editor && (!now || (now != this && !isAncestorOf(now))))
            doOnExit(this);
    });
}

// Lists, sizes, margins, the name lookup and the two columns as a new inspector has them.
void txix::setDefaultOptions()
{
    m_tree.ListAddCol = -1;
    m_tree.ListRemoveCOl = -1;
    m_tree.ListCountCol = 1;
    m_tree.ShowLists = m_tree.ShowListObjects = m_tree.ShowListAdd = m_tree.ShowListRemove = true;
    m_tree.ListAdd = QStringLiteral("Add");
    m_tree.ListRemove = QStringLiteral("Remove");
    m_tree.ListWidth = 0;

    TopHeight = 60;
    ColHMargin = 9;
    ColVMargin = 9;
    // Sets a starting size before any object is shown; setaObject may enlarge it again.
    resize(1000, 200);
    m_ca.setStretch(false);
    m_ca.setStretchAll(false);
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int oldWidth, int newWidth) {
        // Each header section resize is logged with its column and its old and new widths.
        vyrn().Send(QStringLiteral("COl %1 old %2").arg(column).arg(oldWidth), newWidth);
        vyrn().Send(QStringLiteral("AAllow"), true);
    });

    m_tree.exList.Clear();
    m_tree.incList.Clear();
    m_tree.IncMode = txIncMode::xEx;

    // Typing over the tree finds rows by their names.
    m_columns[0].filtering = true;
    // The lookup is reset to its defaults, then switched on.
    Lookup = txixLookup {};
    Lookup.enabled = true;
    SetColumnAutoSizeOnDblClick(false);

    m_columns[0].name = QStringLiteral("colleft");
    m_columns[1].name = QStringLiteral("colright");
    m_ca.setFillEmptySpaces(true);
    m_ca.setOptimizedColumnDisplay(true);
    m_tree.AllowGenericRename = true;
}

// The heading font, colours, inspector type, strokes, selection and scrolling a new inspector has.
void txix::setDefaultLook()
{
    // The widget owns the heading font. Any change to it reapplies family, size, styles and colour
    // to every column header.
    m_topFont.reset(newObject<txFont>());
    m_topFont->OnChanged = TNotifyEvent(this, &txix::doAllFontChange);

    SetLineColor(0xFF000000);
    SelLineColor = 0xFF000000;
    SetBGStyle(txBGStyle::bgTrans);
    setBGColor(0xFFFFFFFF);
    TextColor = 0xFF000000;
    SelTextColor = 0xFF000000;
    SelNodeColor = 0xFFFFFFFF;

    m_tree.column(0).AllowShow = true;
    m_tree.column(1).AllowShow = true;

    setUserColumnSizing(true);
    // Set after the other defaults, so edit triggers and indentation follow the info type.
    SetIXType(txixType::ixInfo);
    ExpanderSize = 48;

    m_na.setShowFocus(false);
    m_na.setStroke({TBrushKind::Solid, 0.5f, 0xFF000000});
    m_na.setShowLines(false);
    SetFixedHeight(0);
    m_na.setSelectionArea(txixSelectionArea::tsaFull);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(false);
    setUniformRowHeights(false);
    setFrameShape(QFrame::NoFrame);
    m_ca.setHeaderHeight(0);
    m_ca.setColumnStroke(TBrushKind::None);
    m_ca.setHeaderStroke(TBrushKind::None);
    m_na.setColumnStroke(TBrushKind::None);

    LineStyle = txIXLineStyle::lsBottom;
    AutoHeight = AutoWidth = false;
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    ChangedColor = 0xFF90EE90;
    IconSize = 32;
}

void txix::IconsReady(TObject*)
{
    // These identifiers are resolved by glyphPicture: first through the icon set's file cache,
    // then through the fallback picture.
    rootIconClosed = QStringLiteral("rootOrange-svg");
    rooticonOpen = QStringLiteral("root-svg");
    expandicon = QStringLiteral("expandwhite-svg");
    collapseicon = QStringLiteral("collapsewhite-svg");
    m_na.setCollapseGlyphs(glyphPicture(collapseicon));
    m_na.setExpandGlyphs(glyphPicture(expandicon));
}

BitmapItem txix::glyphPicture(const QString& identifier)
{
    if (m_icons) {
        try {
            const QString fn = m_icons->URLtoFN(identifier);
            QFile f(fn);
            // The file is read only if it is non-empty and no larger than MaxIconBytes. Otherwise,
            // or if an exception is logged, control falls through to the fallback below.
            if (f.size() > 0 && f.size() <= txIcons::MaxIconBytes && f.open(QIODevice::ReadOnly))
                return glyphItem(identifier, f.readAll(), fn);
        } catch (...) {
            vyrn().error(QStringLiteral("IconsReady"), currentExceptionText());
        }
    }
    // Not in the set's cache: the icon cache's picture when the window has one, else the
    // program's own.
    return glyphItem(identifier, IconSource::svg(identifier), QStringLiteral("glyph.svg"));
}

void txix::SetIcons(txIcons* set)
{
    // The container is cleared only when it came from the outgoing set, so a container set
    // separately is kept.
    if (m_icons && m_bitmaps == m_icons->bc)
        m_bitmaps = nullptr; // the old set's container goes with it
    m_icons = set;
    if (set)
        SetBitmapContainer(set->bc);
    IconsReady(this);
}

void txix::SetBitmapContainer(BitmapCollection* bc)
{
    m_bitmaps = bc;
    header()->viewport()->update();
}

void txix::applyNodeAppearance()
{
    // Branch decoration appears only when the appearance has an expand area.
    setRootIsDecorated(m_na.expandWidth() > 0);
    // Without an expand area (the info style) nested rows still step in by level, by as much as
    // the edit style's expand area, with nothing drawn there but the row's fill.
    setIndentation(m_na.expandWidth() > 0 ? m_na.expandWidth() : m_ixType == txixType::ixInfo ? kInfoLevelIndent : 0);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void txix::applyColumnAppearance()
{
    QHeaderView* h = header();
    if (m_ca.headerHeight() > 0) {
        h->setFixedHeight(m_ca.headerHeight());
        h->show();
    } else {
        h->hide();
    }
    // There are three header modes. With stretch and stretchAll every section stretches. With
    // stretch alone only the last section does. Otherwise sections are Interactive when the user
    // may size them, else Fixed.
    h->setStretchLastSection(m_ca.stretch() && !m_ca.stretchAll());
    h->setSectionResizeMode(m_ca.stretch() && m_ca.stretchAll() ? QHeaderView::Stretch
                                : m_userColumnSizing            ? QHeaderView::Interactive
                                                                : QHeaderView::Fixed);
    h->viewport()->update();
}

void txix::setUserColumnSizing(bool on)
{
    m_userColumnSizing = on;
    applyColumnAppearance();
}

void txix::SetColumnAutoSizeOnDblClick(bool on)
{
    if (on == m_autoSizeOnDblClick)
        return;
    m_autoSizeOnDblClick = on;
    // The tree view makes this connection itself whenever it gets a header.
    disconnect(header(), &QHeaderView::sectionHandleDoubleClicked, this, nullptr);
    if (on)
        connect(header(), &QHeaderView::sectionHandleDoubleClicked, this, &QTreeView::resizeColumnToContents);
}

void txix::keyboardSearch(const QString& search)
{
    if (!Lookup.enabled || search.isEmpty())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Keys typed within the keyboard input interval extend the text when lookup is incremental.
    // For example, "na" then "m" searches "nam" starting at the current row. After a pause, "m"
    // alone searches from the row after it.
    const bool adding =
        Lookup.incremental && !m_lookupText.isEmpty() && now - m_lookupAt < QApplication::keyboardInputInterval();
    m_lookupText = adding ? m_lookupText + search : search;
    m_lookupAt = now;

    // Keeps the lookup column inside the existing columns; with no columns it is 0.
    const int column = std::clamp(Lookup.column, 0, std::max(0, m_tree.columnCount() - 1));
    txixLookupQuery q;
    q.text = m_lookupText;
    q.from = currentIndex().isValid() ? m_items.node(currentIndex()) : nullptr;
    // A growing text may still fit the row it found; a new key moves on from it.
    q.fromInclusive = adding;
    // The text as shown; rows are addressed by their position, which the lookup knows.
    auto at = [this](txixNode* n, int row, int c) {
        // Top-level rows get an index with no parent.
        return n->parent->isRoot() ? m_items.index(row, c) : m_items.index(row, c, m_items.indexOf(n->parent));
    };
    q.textOf = [this, at, column](txixNode* n, int row) {
        return m_items.data(at(n, row, column), Qt::DisplayRole).toString();
    };
    q.hidden = [this, at](txixNode* n, int row) { return isRowHidden(row, at(n, row, 0).parent()); };
    q.collapsed = [this, at](txixNode* n, int row) { return !isExpanded(at(n, row, 0)); };
    txixNode* found = lookupRow(m_tree.root(), Lookup, q);
    if (!found)
        return;
    if (Lookup.autoExpand) {
        // Closed ancestors are collected from the found row's parent outward, then expanded in
        // reverse order.
        std::vector<txixNode*> closed;
        for (txixNode* p = found->parent; p && !p->isRoot(); p = p->parent)
            if (!isExpanded(m_items.indexOf(p)))
                closed.push_back(p);
        // Outermost first; the first row's own expansion rule must not send the path elsewhere.
        for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
            if (*it == firstTopRow())
                feRoot = true;
            expand(m_items.indexOf(*it));
        }
    }
    const QModelIndex i = m_items.indexOf(found, column);
    // The row is selected only when autoSelect is on; it is scrolled into view either way.
    if (Lookup.autoSelect) {
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    scrollTo(i);
}

void txix::syncColumns()
{
    // The records only grow. If the tree later has fewer columns, the extra records stay.
    while (int(m_columns.size()) < m_tree.columnCount()) {
        txixColumn c;
        c.index = int(m_columns.size());
        c.headerFont = font();
        m_columns.push_back(c);
    }
}

void txix::setaObject(TObject* o)
{
    m_tree.setaObject(o);
    // With DisableTestSizing the temporary enlargement is skipped, but the auto-size below still
    // runs.
    if (!DisableTestSizing) {
        // Room for every row and column, which the auto-size then shrinks to what they need. A
        // side the auto-size does not follow keeps its size: nothing would shrink it back.
        if (EnableAutoWidth) {
            setMinimumWidth(0);
            setMaximumWidth(QWIDGETSIZE_MAX);
        }
        if (EnableAutoHeight) {
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
        }
        // For example, with auto width only this calls resize(10000, height()), so the height
        // stays as it was.
        resize(EnableAutoWidth ? 10000 : width(), EnableAutoHeight ? 10000 : height());
    }
    doAutoSize(-1);
}

void txix::SetIXType(txixType t)
{
    // The type decides the edit triggers and, through applyNodeAppearance, the indentation.
    m_ixType = t;
    applyEditTriggers();
    applyNodeAppearance();
}

void txix::setExpandArea(int size)
{
    m_na.setExpandArea(size, size);
}

void txix::APplyDefaultStyle()
{
    // The info style has no selection colour and no expand area. Its lines are white like its
    // background, BR line breaks are on, and the right header text is cleared. The edit style has
    // an 18-pixel expand area, an 11-pixel row font, grey bottom lines and selection drawn from
    // the row's level.
    if (m_ixType == txixType::ixInfo) {
        setUserColumnSizing(false);
        NoSelectStyle = true;
        setExpandArea(0);
        m_na.setSelectionArea(txixSelectionArea::tsaFull);
        m_tree.BRLineBreaks = true;
        BGstyle = txBGStyle::bgSingleColor;
        setBGColor(0xFFFFFFFF);
        LineColor = 0xFFFFFFFF;
        SelLineColor = 0xFFFFFFFF;
        ColTextRight.clear();
    } else {
        m_tree.BRLineBreaks = false;
        NoSelectStyle = false;
        BGstyle = txBGStyle::bgSingleColor;
        setBGColor(0xFFFFFFFF);
        SelNodeColor = 0xFF87CEEB;
        TextColor = 0xFF000000;
        LineStyle = txIXLineStyle::lsBottom;
        LineColor = 0xFFA9A9A9;
        SelLineColor = 0xFFFFFFFF;
        m_na.setSelectionArea(txixSelectionArea::tsaFromLevel);
        setExpandArea(18);
        QFont rows = font();
        rows.setPixelSize(11);
        setFont(rows);
    }
    // Both branches end with the solid border and a bold 11-point heading font. SetIXType runs
    // again so edit triggers and indentation match the new expand area.
    m_strokeSolid = true;
    TFontStyles bold;
    bold.include(TFontStyle::fsBold);
    m_topFont->setFamily(QStringLiteral("Microsoft YaHei UI"));
    m_topFont->setSize(11);
    m_topFont->setStyle(bold);
    SetIXType(m_ixType);
    viewport()->update();
}

void txix::setIXStyle(txIXStyle s)
{
    m_ixStyle = s;
    // Only Light and Dark change anything. Any other value is stored and returns with no repaint.
    if (s == txIXStyle::Light) {
        setBGColor(0xFFFFFFFF);
        BGstyle = txBGStyle::bgSingleColor;
        TextColor = 0xFF000000;
        SelNodeColor = 0xFF87CEEB;
        SelTextColor = 0xFF000000;
        TopColor = 0xFFF5F5F5;
        m_topFont->SetColor(0xFF000000);
        SetLineColor(0xFFD3D3D3);
        ColSeperatorColor = 0xFF000000;
    } else if (s == txIXStyle::Dark) {
        setBGColor(0xFF000000);
        BGstyle = txBGStyle::bgSingleColor;
        TextColor = 0xFFFFFFFF;
        SelNodeColor = 0xFFFF8C00;
        TopColor = 0xFF202020;
        m_topFont->SetColor(0xFFFFFFFF);
        SetLineColor(0xFF141414);
        SelLineColor = 0xFF141414;
        ColSeperatorColor = 0xFF525252;
        ExtendedNodeColor = 0xFF202020;
        ExtendedNodeTextColor = 0xFFFFFFFF;
    } else {
        return;
    }
    applyFills();
    APplyColumnStyles();
}

void txix::applyFills()
{
    QPalette pal = palette();
    // The base palette is opaque only for the single-colour style; otherwise the view shows
    // through as transparent.
    pal.setColor(QPalette::Base, BGstyle == txBGStyle::bgSingleColor ? ixcell::argb(BGColor) : QColor(Qt::transparent));
    setPalette(pal);
    viewport()->update();
    header()->viewport()->update();
}

void txix::SetBGStyle(txBGStyle s)
{
    BGstyle = s;
    m_na.setFillKind(s == txBGStyle::bgSingleColor ? TBrushKind::Solid : TBrushKind::None);
    applyFills();
}

void txix::setBGColor(TAlphaColor c)
{
    BGColor = c;
    m_na.setFillColor(c);
    // The fill kind is recomputed from BGstyle, so changing the colour alone keeps the current
    // style.
    m_na.setFillKind(BGstyle == txBGStyle::bgSingleColor ? TBrushKind::Solid : TBrushKind::None);
    // Every column fill and header fill takes the background. APplyColumnStyles later sets the
    // header fills to TopColor.
    for (txixColumn& col : m_columns) {
        col.fill = c;
        col.headerFill = c;
    }
    applyFills();
}

void txix::SetLineColor(TAlphaColor c)
{
    LineColor = c;
    m_na.setStrokeColor(c);
}

void txix::SetBorderColor(TAlphaColor c)
{
    BorderColor = c;
    update();
}

void txix::APplyColumnStyles()
{
    for (txixColumn& c : m_columns) {
        c.fill = BGColor;
        c.headerFill = TopColor;
        QFont f = c.headerFont;
        // Only the family is copied here. doAllFontChange then applies size, styles and colour on
        // top of it.
        if (!m_topFont->getFamily().isEmpty())
            f.setFamily(m_topFont->getFamily());
        c.headerFont = f;
    }
    // The header texts end up white: callers that want dark ones set the columns' header font
    // colour afterwards.
    m_topFont->SetColor(0xFFFFFFFF);
    doAllFontChange(m_topFont.get());
    for (txixColumn& c : m_columns)
        c.fontSize = m_fontSize;
    header()->viewport()->update();
}

void txix::doAllFontChange(TObject*)
{
    for (txixColumn& c : m_columns) {
        QFont f = c.headerFont;
        if (!m_topFont->getFamily().isEmpty())
            f.setFamily(m_topFont->getFamily());
        // A size of 0 or less keeps the header font's own pixel size. A size such as 10.6 rounds
        // to 11 pixels.
        if (m_topFont->getSize() > 0)
            f.setPixelSize(int(std::lround(m_topFont->getSize())));
        f.setBold(m_topFont->getStyle().contains(TFontStyle::fsBold));
        f.setItalic(m_topFont->getStyle().contains(TFontStyle::fsItalic));
        f.setUnderline(m_topFont->getStyle().contains(TFontStyle::fsUnderline));
        c.headerFont = f;
        c.headerFontColor = m_topFont->getcolor();
    }
    header()->viewport()->update();
}

txixColumn* txix::col(int index)
{
    // Returns null for any index outside the records.
    return index >= 0 && index < int(m_columns.size()) ? &m_columns[std::size_t(index)] : nullptr;
}

txixColumn* txix::col(const QString& name)
{
    // Names are compared without regard to case; the first match wins.
    for (txixColumn& c : m_columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

txixColumn* txix::NewCol(const QString& text, const QString& name, bool mayShow, int width)
{
    const int at = m_tree.columnCount();
    // The model is told of the insertion around the tree's growth, and the widget record is added
    // in between, so views never see a column without a record.
    m_items.beginInsertColumnsAt(at);
    m_tree.setColumnCount(at + 1);
    syncColumns();
    m_items.endInsertColumnsAt();
    txixColumn* c = col(at);
    c->headerText = text;
    c->name = name;
    m_tree.column(at).AllowShow = mayShow;
    // A width of -1 leaves both the view's and the tree's widths as they are.
    if (width != -1) {
        setColumnWidth(at, width);
        m_tree.setColumnWidth(at, width);
    }
    APplyColumnStyles();
    return c;
}

void txix::SetColIcon(txixColumn* column, const QString& identifier)
{
    try {
        // With no icon set this logs and returns. A null column throws into the catch below and is
        // logged there.
        if (!m_icons) {
            vyrn().error(QStringLiteral("txix.setColIcon, icons not assigned"));
            return;
        }
        if (!column)
            throw std::invalid_argument("no such column");
        txColData& d = m_tree.column(column->index);
        d.icon = identifier;
        d.xIcon = m_icons->GetIcon(identifier);
        // The header needs a bitmap container to draw the icon; one is taken from the set only
        // when none is held.
        if (!m_bitmaps)
            SetBitmapContainer(m_icons->bc);
        header()->viewport()->update();
    } catch (...) {
        vyrn().error(QStringLiteral("SetColIcon"), currentExceptionText());
    }
}

namespace {
// A colour of the styler's style in force, logged either way.
bool styledColor(TObject& ix, txColor role, TAlphaColor& into)
{
    // The current colour is passed as GetColor's starting value. On failure "into" is left
    // unchanged.
    quint32 c = into.value;
    const bool got = xStyler().GetColor(role, c);
    if (got) {
        into = TAlphaColor(c);
        ix.vyrn().Send(QStringLiteral("Got Color"), QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0')));
    } else {
        ix.vyrn().Send(QStringLiteral("Could not get color"));
    }
    return got;
}
} // namespace

bool txix::ApplyLineStyle()
{
    TAlphaColor c = LineColor;
    const bool got = styledColor(*this, txColor::xcLine, c);
    // Goes through SetLineColor so the node stroke follows. The selection and text variants write
    // their fields directly, with no repaint.
    if (got)
        SetLineColor(c);
    return got;
}

bool txix::ApplySelStyle()
{
    return styledColor(*this, txColor::xcHL, SelNodeColor);
}

bool txix::ApplyTextStyle()
{
    return styledColor(*this, txColor::xctText, TextColor);
}

bool txix::ApplyBGStyle()
{
    TAlphaColor c = BGColor;
    const bool got = styledColor(*this, txColor::xcHL, c);
    if (got)
        setBGColor(c);
    return got;
}

bool txix::ApplyBorder()
{
    TAlphaColor c = BorderColor;
    const bool got = styledColor(*this, txColor::xcBorder, c);
    if (got)
        SetBorderColor(c);
    return got;
}

void txix::SetNoLHS(bool v)
{
    noLHS = v;
    // Hiding column 0 hides the left-hand column of names.
    setColumnHidden(0, v);
}

void txix::SetColTextLeft(const QString& t)
{
    ColTextLeft = t;
    m_columns[0].headerText = t;
    // The model's signal makes the header repaint with the new text.
    emit m_items.headerDataChanged(Qt::Horizontal, 0, 0);
}

void txix::SetColTextRight(const QString& t)
{
    ColTextRight = t;
    m_columns[1].headerText = t;
    emit m_items.headerDataChanged(Qt::Horizontal, 1, 1);
}

QColor txix::nodeColor(txixNode* n, bool selected)
{
    // Colours are chosen in order: selected, then changes, then extended, then alternating, then
    // background. With ShowChanges on, a row changed 5 seconds ago gets ChangedColor and gets
    // BGColor after 11 seconds. Alternating colours never apply while ShowChanges is on. With
    // NoSelectStyle, a selected row keeps the node fill.
    if (selected)
        return ixcell::argb(NoSelectStyle ? m_na.fill().color : SelNodeColor);
    if (m_tree.ShowChanges)
        return ixcell::argb(n->data.changed() ? ChangedColor : BGColor);
    if (n->extended)
        return ixcell::argb(ExtendedNodeColor);
    if (AlternatingRows)
        return ixcell::argb(n->row() % 2 ? AlternatingColor : BGColor);
    return ixcell::argb(BGColor);
}

QColor txix::nodeTextColor(txixNode* n, bool selected) const
{
    if (selected)
        return ixcell::argb(NoSelectStyle ? TextColor : SelTextColor);
    return ixcell::argb(n->extended ? ExtendedNodeTextColor : TextColor);
}

void txix::measured(txixNode* n, int column, const QString& raw, const QRect& cell, const QFont& f)
{
    // The text height is taken once, from the first font measured.
    if (m_ctextHeight == 0)
        SetcTextHeight(float(QFontMetricsF(f).height()));
    const int width = int(std::lround(QFontMetricsF(f).horizontalAdvance(ixcell::plainText(raw))));
    // The guard keeps DataInteger from throwing for a column beyond the record's count.
    if (column < n->data.ColCount())
        n->data.DataInteger(column) = width;
    // The column's CW grows to fit this text, measured from the cell's text rectangle.
    m_tree.column(column).AddCW(float(width), QRectF(ixcell::cellTextRect(n, column, cell, hMargin)));
    n->data.DoneCW = true;
    n->data.DrawnHeight = float(cell.height());
}

void txix::paintEvent(QPaintEvent* e)
{
    QTreeView::paintEvent(e);
    // The border is drawn only after APplyDefaultStyle has set m_strokeSolid, and only when the
    // border colour is not fully transparent.
    if (!m_strokeSolid || ixcell::argb(BorderColor).alpha() == 0)
        return;
    QPainter p(viewport());
    p.setPen(QPen(ixcell::argb(BorderColor), 0.5));
    // Inset by a quarter pixel so the half-pixel pen stays inside the viewport.
    p.drawRect(QRectF(viewport()->rect()).adjusted(0.25, 0.25, -0.25, -0.25));
}

void txix::initViewItemOption(QStyleOptionViewItem* option) const
{
    QTreeView::initViewItemOption(option);
    // Rows paint their own selection, over the part of the expand area the selection area
    // gives them: the style's highlight behind the expand area would reach over all of it.
    option->palette.setColor(QPalette::Highlight, Qt::transparent);
}

void txix::drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const
{
    txixNode* n = m_items.node(index);
    if (n && indentation() > 0) {
        // The row's fill reaches over its expand area: all of it, or from the row's level on.
        const bool selected = selectionModel() && selectionModel()->isSelected(index);
        const QColor fill = const_cast<txix*>(this)->nodeColor(n, selected);
        // The area is filled for a single-colour background, for a row whose colour differs from
        // the background, or for a selected row. Otherwise, on a transparent background, an
        // unselected plain row leaves it unpainted.
        if (BGstyle == txBGStyle::bgSingleColor || fill != ixcell::argb(BGColor) || selected) {
            QRect area = rect;
            if (m_na.selectionArea() == txixSelectionArea::tsaFromLevel)
                area.setLeft(rect.right() - indentation() + 1);
            p->fillRect(area, fill);
        }
    }
    if (m_na.expandWidth() <= 0)
        return;
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    // The high-resolution glyph is used when the device ratio is above 1. An empty glyph falls
    // back to the tree view's own branches.
    const BitmapItem& glyph = m_na.glyph(isExpanded(index), dpr > 1);
    if (glyph.data.isEmpty()) {
        QTreeView::drawBranches(p, rect, index);
        return;
    }
    if (indentation() <= 0 || !m_items.hasChildren(index))
        return;
    // The glyph is a square of the smaller of indentation and row height: indentation 18 and row
    // height 30 give 18. It is rendered at device pixels, then tagged with the ratio so it paints
    // at logical size, centred in the last step.
    const int side = std::min(indentation(), rect.height());
    QPixmap picture = bitmapPicture(&glyph, QSize(side, side) * dpr);
    if (picture.isNull())
        return;
    picture.setDevicePixelRatio(dpr);
    const QRect slot(rect.right() - indentation() + 1, rect.top(), indentation(), rect.height());
    p->drawPixmap(QPointF(slot.center().x() - side / 2.0 + 0.5, slot.center().y() - side / 2.0 + 0.5), picture);
}

void txix::activeChanged(txixNode* n)
{
    // The node event always fires. The object event fires for a null node, or when the active
    // object differs from the last one.
    onActiveNodeCHange(this, n);
    if (!n) {
        m_activeObject = nullptr;
        OnActiveObjectChange(this, nullptr);
        return;
    }
    TObject* o = GetActiveObject();
    if (o != m_activeObject)
        OnActiveObjectChange(this, o);
    m_activeObject = o;
}

QString txix::GetNodeHash(txixNode* n) const
{
    // A null node means the active node. Rows whose plain texts are the same in every column get
    // the same hash.
    if (!n)
        n = getActiveNode();
    if (!n)
        return {};
    QString h;
    for (int c = 0; c < m_tree.columnCount(); ++c)
        h += ixcell::plainText(const_cast<txixTree&>(m_tree).DoGetNodeText(n, c));
    return h;
}

void txix::mousePressEvent(QMouseEvent* e)
{
    // A press with any button on a row makes that row active.
    const QModelIndex i = indexAt(e->pos());
    if (i.isValid())
        SetActiveNode(m_items.node(i));
    else
        vyrn().Send(QStringLiteral("No node"));
    if (i.isValid() && e->button() == Qt::LeftButton) {
        txixNode* n = m_items.node(i);
        const QString raw = m_tree.DoGetNodeText(n, i.column());
        // Only cells whose text holds a link are laid out with the widget font and hit-tested
        // relative to the text origin. A hit runs the tree's anchor handler and returns before the
        // view handles the press.
        if (raw.contains(QLatin1String("<a href"), Qt::CaseInsensitive)) {
            QTextDocument d;
            ixcell::layOut(d, font(), raw, Qt::black);
            const QRect r = ixcell::cellTextRect(n, i.column(), visualRect(i), hMargin);
            const QString anchor = d.documentLayout()->anchorAt(QPointF(e->pos()) - ixcell::textOrigin(d, r));
            if (!anchor.isEmpty()) {
                try {
                    m_tree.DoNodeAnchorClick(n, anchor);
                } catch (...) {
                    vyrn().error(QStringLiteral("Anchor"), currentExceptionText());
                }
                return;
            }
        }
        // Records the index of the last left press on a row outside a link.
        m_pressed = i;
    }
    QTreeView::mousePressEvent(e);
}

void txix::wheelEvent(QWheelEvent* e)
{
    // An ignored wheel event goes on to the parent widget, so an enclosing scroll area can scroll
    // instead.
    if (DisableWheel) {
        e->ignore();
        return;
    }
    QTreeView::wheelEvent(e);
}
