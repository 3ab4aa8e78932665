/*
 * Builds the version window: a button above three tabs, whose version and auto-update pages hold
 * scroll areas that CreateUI fills with inspectors on the first show only. The version page puts
 * the running build's record beside the stored previous one; a single-shot timer then sizes the
 * window to their fitted columns. The auto-update page shows the global update object's status and
 * settings, and while it is current a repeating timer rereads the status and turns the reload
 * arrow. The button only sets a request on the update object, whose own thread runs the check.
 */
#include "app/update/tappupdateform.h"

#include "app/update/reloadanimation.h"
#include "app/update/txappupdate.h"
#include "app/update/txappupdatecfg.h"
#include "app/update/txappupdateui.h"
#include "app/update/txverinfo.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "ui/controls/txfont.h"
#include "ui/inspector/txix.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The log source for every message this file writes.
TLogger& updateFormLog()
{
    return vyrnFor(QStringLiteral("TAppUpdateFormVCL"));
}

// Property names passed one by one to each version inspector before its object is set;
// updateInspector uses the status and settings lists below in the same way.
const QStringList kVersionHidden {QStringLiteral("About"), QStringLiteral("VersionInfoAvailable"),
                                  QStringLiteral("AOG"), QStringLiteral("Tag"), QStringLiteral("FilePath")};
const QStringList kStatusHidden {QStringLiteral("Auto"),        QStringLiteral("RestartParams"),
                                 QStringLiteral("LogEnable"),   QStringLiteral("CheckInterval"),
                                 QStringLiteral("LastVersion"), QStringLiteral("AOG")};
const QStringList kSettingsHidden {QStringLiteral("AOG"),        QStringLiteral("LastVersion"),
                                   QStringLiteral("WasUpdated"), QStringLiteral("LastResult"),
                                   QStringLiteral("LastCheck"),  QStringLiteral("Error"),
                                   QStringLiteral("Enabled")};

// Gives the page a margin-less column holding one resizable, frameless scroll area with an empty
// content widget; CreateUI later lays its inspectors into that widget.
QScrollArea* scrollPage(QTabWidget* pc, QWidget* page, const QString& name)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(page);
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(new QWidget);
    column->addWidget(area);
    Q_UNUSED(pc);
    return area;
}

// Read-only info inspector that sizes itself and its columns to its content; `right` heads the
// value column, and the name column's heading is a single space.
txix* versionInspector(QWidget* parent, const QString& name, const QString& right, TAlphaColor text)
{
    auto* ix = new txix(parent);
    ix->setObjectName(name);
    ix->SetIXType(txixType::ixInfo);
    ix->APplyDefaultStyle();
    ix->EnableAutoWidth = true;
    ix->EnableAutoHeight = true;
    ix->EnableColAutoWidth = true;
    ix->SetFontSize(12);
    ix->SetLineColor(text);
    ix->TextColor = text;
    ix->FullWidth = false;
    ix->SetTopHeight(32);
    ix->CA().setHeaderHeight(32);
    ix->cwExtra = 70;
    for (const QString& p : kVersionHidden)
        ix->ap(p);
    ix->SetColTextLeft(QStringLiteral(" "));
    ix->SetColTextRight(right);
    // The style left the headings white on the page's grey.
    for (txixColumn* c : {ix->CL(), ix->CR()})
        if (c)
            c->headerFontColor = 0xFF000000;
    // A starting size only; SizeTimerTimer later fits the columns and reads back the width and
    // height that result.
    ix->resize(500, 500);
    return ix;
}

// Builds the status or settings inspector on one flat background colour, with the heading in the
// heading colour in bold at 11 points, and rows fixed at kRowHeight (32) to match the header.
txix* updateInspector(QWidget* parent, const QString& name, txixType type, const QString& heading,
                      const QStringList& hidden, TAlphaColor bg, TAlphaColor text, TAlphaColor headingColour)
{
    auto* ix = new txix(parent);
    ix->setObjectName(name);
    ix->SetIXType(type);
    ix->APplyDefaultStyle();
    ix->SetBGStyle(txBGStyle::bgSingleColor);
    ix->setBGColor(bg);
    ix->SetLineColor(bg);
    ix->TextColor = text;
    ix->topFont()->setFamily(QStringLiteral("Microsoft YaHei UI"));
    ix->topFont()->setSize(11);
    ix->topFont()->setStyle(TFontStyles {TFontStyle::fsBold});
    ix->topFont()->SetColor(headingColour);
    ix->SetFontSize(14);
    // The text line is measured now, as the font change asks, so that the first paint does not
    // fit the rows to it again over the row height set next.
    ix->SetcTextHeight(float(QFontMetricsF(ix->font()).height()));
    ix->SetFixedHeight(TAppUpdateFormVCL::kRowHeight);
    ix->SetTopHeight(32);
    ix->CA().setHeaderHeight(32);
    ix->EnableColAutoWidth = true;
    ix->EnableAutoHeight = true;
    for (const QString& p : hidden)
        ix->ap(p);
    ix->SetColTextLeft(heading);
    ix->SetColTextRight(QString());
    // The page's rows are flat: without the edit style's expand area the settings' names start
    // where the status names above them do.
    ix->NA().setExpandArea(0, 0);
    // The heading in its colour; the other column's header stays black.
    if (txixColumn* left = ix->CL())
        left->headerFontColor = headingColour;
    if (txixColumn* right = ix->CR())
        right->headerFontColor = 0xFF000000;
    return ix;
}

} // namespace

// Built in two stages: the constructor makes only the button, the tabs and the timers, and the
// inspectors wait for the first show, when the owner's colours and the update object are read. The
// starting 712 by 622 size holds until SizeTimerTimer resizes it.
TAppUpdateFormVCL::TAppUpdateFormVCL(txAppUpdateUI* owner, QWidget* parent)
    : QWidget(parent, Qt::Window), m_owner(owner)
{
    setObjectName(QStringLiteral("AppUpdateForm"));
    setWindowTitle(QStringLiteral("Version Information"));
    resize(712, 622);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    bChecknow = new QPushButton(QStringLiteral("Check for new version now"), this);
    bChecknow->setObjectName(QStringLiteral("bChecknow"));
    bChecknow->setFixedSize(164, 22);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(bChecknow);
    column->addLayout(top);
    connect(bChecknow, &QPushButton::clicked, this, &TAppUpdateFormVCL::bChecknowClick);

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    pVer = new QWidget;
    pVer->setObjectName(QStringLiteral("pVer"));
    pRN = new QWidget;
    pRN->setObjectName(QStringLiteral("pRN"));
    pCFG = new QWidget;
    pCFG->setObjectName(QStringLiteral("pCFG"));
    pc->addTab(pVer, QStringLiteral("Version Info"));
    pc->addTab(pRN, QStringLiteral("Release Notes"));
    pc->addTab(pCFG, QStringLiteral("AUto Update"));
    // The release notes page gets no scroll area and stays empty here.
    sbVer = scrollPage(pc, pVer, QStringLiteral("sbVer"));
    sbcfg = scrollPage(pc, pCFG, QStringLiteral("sbcfg"));
    column->addWidget(pc, 1);

    SizeTimer = new QTimer(this);
    SizeTimer->setObjectName(QStringLiteral("SizeTimer"));
    SizeTimer->setSingleShot(true);
    SizeTimer->setInterval(kSizeDelayMs);
    connect(SizeTimer, &QTimer::timeout, this, &TAppUpdateFormVCL::SizeTimerTimer);

    auTimer = new QTimer(this);
    auTimer->setObjectName(QStringLiteral("auTimer"));
    // Repeats every 4 s, but only between pcChange starting it and stopping it.
    auTimer->setInterval(kStatusRefreshMs);
    connect(auTimer, &QTimer::timeout, this, &TAppUpdateFormVCL::auTimerTimer);
    // Connected after the tabs are added, so adding the first tab, which makes it current, calls
    // no handler.
    connect(pc, &QTabWidget::currentChanged, this, &TAppUpdateFormVCL::pcChange);
}

void TAppUpdateFormVCL::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show builds the UI; a window hidden and shown again keeps its inspectors and
    // size. If CreateUI throws, the error is logged and the timer still starts.
    if (++m_shows == 1) {
        try {
            CreateUI();
        } catch (...) {
            updateFormLog().error(QStringLiteral("CreateUI"), currentExceptionText());
        }
        // The columns are fitted to their painted texts; the window follows them.
        SizeTimer->start();
    }
}

void TAppUpdateFormVCL::SizeTimerTimer()
{
    // Null when CreateUI failed before making them; the window then keeps its starting size.
    if (!ThisVer || !OldVer)
        return;
    try {
        ThisVer->doColAutoWidth(-1);
        OldVer->doColAutoWidth(-1);
        // OldVer right beside ThisVer; the window as wide as both with the page's margins on
        // either side, and as high as ThisVer's rows.
        const QPoint at = ThisVer->mapTo(this, QPoint(0, 0));
        // The scroll viewport's x offset in the window serves as the margin on each side; for
        // example, columns 300 and 250 wide with an offset of 13 give 576, unless the button's 164
        // + 26 = 190 is wider.
        const int side = sbVer->viewport()->mapTo(this, QPoint(0, 0)).x();
        resize(std::max(ThisVer->width() + OldVer->width() + 2 * side, bChecknow->width() + 2 * side),
               at.y() + ThisVer->height() + layout()->contentsMargins().bottom() + 10);
    } catch (...) {
        updateFormLog().error(QStringLiteral("SizeTimer"), currentExceptionText());
    }
}

void TAppUpdateFormVCL::CreateUI()
{
    // A colour of 0, or no owner at all, falls back to the light default through colourOr.
    const TAlphaColor bg = colourOr(m_owner ? quint32(m_owner->BGColor) : 0u, kDefaultBG);
    const TAlphaColor text = colourOr(m_owner ? quint32(m_owner->getTextColor()) : 0u, kDefaultText);
    const TAlphaColor heading = colourOr(m_owner ? quint32(m_owner->HeadingColor) : 0u, kDefaultHeading);
    txAppUpdate* au = xAppUpdate();
    // Without the update object the inspectors are still built but get no objects, and a warning
    // is logged at the end.
    txAppUpdateCFG* settings = au ? au->cfg : nullptr;

    QWidget* versions = sbVer->widget();
    auto* row = new QHBoxLayout(versions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    ThisVer = versionInspector(versions, QStringLiteral("ThisVer"), QStringLiteral("This version     "), text);
    OldVer = versionInspector(versions, QStringLiteral("OldVer"), QStringLiteral("Previous version     "), text);
    OldVer->SetNoLHS(true);
    // Its values stand in the rows of ThisVer's names: both records list the same fields in the
    // same order once the stored record's own flag is left out.
    OldVer->ap(QStringLiteral("isSet"));
    // AlignTop keeps each inspector at its own height, and the stretch after them keeps both at
    // the left.
    row->addWidget(ThisVer, 0, Qt::AlignTop);
    row->addWidget(OldVer, 0, Qt::AlignTop);
    row->addStretch(1);

    QWidget* update = sbcfg->widget();
    auto* stack = new QVBoxLayout(update);
    stack->setContentsMargins(25, 4, 25, 4);
    stack->setSpacing(30);
    info = updateInspector(update, QStringLiteral("info"), txixType::ixInfo, QStringLiteral("Status"), kStatusHidden,
                           bg, text, heading);
    info->SetNoSelectStyle(true);
    info->SelNodeColor = bg;
    cfg = updateInspector(update, QStringLiteral("cfg"), txixType::ixEdit, QStringLiteral("Settings"), kSettingsHidden,
                          bg, text, heading);
    // A child of the status inspector, 2 pixels in from its top right; its side of 28 is the 32
    // pixel header less that margin above and below, so it sits within the heading row.
    skReload = new ReloadAnimation(info, 2);
    skReload->setSide(32 - 4);
    skReload->setColor(QColor::fromRgba(heading));
    cfg->SelLineColor = 0xFF0000FF;
    cfg->SelNodeColor = bg;
    cfg->SelTextColor = 0xFF000000;
    stack->addWidget(info);
    stack->addWidget(cfg);
    stack->addStretch(1);

    if (settings) {
        ThisVer->setaObject(settings->ThisVersion);
        // Without a stored previous version the column shows the empty record.
        OldVer->setaObject(settings->getLastVersion());
        info->setaObject(settings);
        cfg->setaObject(settings);
    } else {
        updateFormLog().Send(QStringLiteral("CreateUI"), QStringLiteral("xAppUpdate not assigned"), xWarn);
    }
}

// Entering the auto-update page fits both inspectors' columns and turns the arrow once, without
// waiting 4 s for the first refresh; leaving it stops both the timer and the arrow.
void TAppUpdateFormVCL::pcChange(int index)
{
    if (pc->widget(index) == pCFG) {
        auTimer->start();
        if (info)
            info->doColAutoWidth(-1);
        if (cfg)
            cfg->doColAutoWidth(-1);
        if (skReload)
            skReload->start();
    } else {
        auTimer->stop();
        if (skReload)
            skReload->stop();
    }
}

// Each tick rereads only the status inspector's values; the settings inspector is not reread.
void TAppUpdateFormVCL::auTimerTimer()
{
    if (info)
        info->UpdateValues();
    if (skReload)
        skReload->start();
}

// With no update object the click is only logged as an error; otherwise RequestUpdate sets a flag
// that the update thread's next pass takes and turns into a check.
void TAppUpdateFormVCL::bChecknowClick()
{
    updateFormLog().Send(QStringLiteral("bChecknowClick"));
    if (txAppUpdate* au = xAppUpdate())
        au->RequestUpdate();
    else
        updateFormLog().error(QStringLiteral("bChecknowClick"), QStringLiteral("xAppUpdate not assigned"));
}
