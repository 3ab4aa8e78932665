#include "app/windows/tcfgform.h"

#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "app/windows/tmf.h"
#include "core/boundedtext.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "logging/frontend/notice.h"
#include "ui/inspector/txix.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

namespace {

TCFGForm* g_cfgForm = nullptr;

TLogger& settingsFormLog()
{
    return vyrnFor(QStringLiteral("TCFGForm"));
}

// The bar under the inspector: a thin line on its top side.
class ButtonBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QPen(QColor(0x80, 0x80, 0x80), 0.2));
        p.drawLine(QPointF(0, 0.1), QPointF(width(), 0.1));
    }
};

} // namespace

TCFGForm::TCFGForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("CFGForm"));
    setWindowTitle(QStringLiteral("Settings"));
    resize(640, 480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    sb = new QScrollArea(this);
    sb->setObjectName(QStringLiteral("sb"));
    sb->setWidgetResizable(true);
    sb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sb->setFrameShape(QFrame::NoFrame);
    column->addWidget(sb, 1);

    Rectangle1 = new ButtonBar(this);
    Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
    Rectangle1->setFixedHeight(40);
    bOK = new QPushButton(QStringLiteral("OK"), Rectangle1);
    bOK->setObjectName(QStringLiteral("bOK"));
    bCancel = new QPushButton(QStringLiteral("Cancel"), Rectangle1);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    auto* buttons = new QHBoxLayout(Rectangle1);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->setSpacing(16);
    buttons->addStretch(1);
    for (QPushButton* b : {bOK, bCancel}) {
        b->setFixedSize(100, 24);
        buttons->addWidget(b);
    }
    column->addWidget(Rectangle1);

    connect(bOK, &QPushButton::clicked, this, [this] { bOKClick(); });
    connect(bCancel, &QPushButton::clicked, this, [this] { bCancelClick(); });
}

TCFGForm::~TCFGForm()
{
    if (g_cfgForm == this)
        g_cfgForm = nullptr;
}

void TCFGForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TCFGForm::FormShow()
{
    if (++m_shows == 1)
        init();
}

void TCFGForm::init()
{
    if (tZVCFG* c = cfg())
        CreateIX(c);
}

txix* TCFGForm::CreateIX(TObject* aobject)
{
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 12, 12, 12);
    auto* ix = new txix(holder);
    ix->setObjectName(QStringLiteral("ix"));

    ix->SetIXType(txixType::ixEdit);
    ix->SetColTextLeft(QString());
    ix->APplyDefaultStyle();
    ix->SetExpanders(true);

    ix->SetBGStyle(txBGStyle::bgSingleColor);
    ix->setBGColor(0xFFFFFFFF);
    ix->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ix->SelTextColor = 0xFFFFFFFF;
    ix->TextColor = 0xFF000000;
    ix->SelNodeColor = 0xFF006400;
    ix->ExtendedNodeColor = 0xFFFFFFFF;
    ix->SetLineStyle(txIXLineStyle::lsBottom);
    ix->SetFontSize(12);
    ix->setSelectionBehavior(QAbstractItemView::SelectRows);
    ix->NA().setSelectionArea(txixSelectionArea::tsaFull);
    // The scroll box scrolls; the inspector, as high as its rows, never takes the wheel.
    ix->DisableWheel = true;
    ix->SetLineColor(0xFFD3D3D3);
    ix->SetColTextRight(QString());
    ix->SetTopHeight(1);
    ix->CA().setHeaderHeight(1);

    // The values' column is narrowed to the view (long values are cut with an ellipsis), and
    // an editor that would scroll the tree sideways cannot take the names out of view.
    ix->FullWidthCol = QStringLiteral("colright");
    connect(ix->horizontalScrollBar(), &QScrollBar::valueChanged, ix, [ix](int x) {
        if (x != 0)
            ix->horizontalScrollBar()->setValue(0);
    });
    ix->EnableColAutoWidth = true;
    ix->EnableAutoHeight = true;
    // Rows as high as their text (no fixed height).
    ix->SetFixedHeight(0);
    ix->NA().setVariableMinimumHeight(75);

    ix->ap(QStringLiteral("AOG"));
    ix->ap(QStringLiteral("name"));
    ix->DisableTestSizing = true;
    ix->tree().ExtendedListNode = true;
    ix->tree().AllowGenericRename = false;
    ix->tree().ShowListObjects = false;
    ix->setFixedHeight(8000);

    ix->setaObject(aobject);
    // The column widths follow the texts as painted: once more after the first paint.
    ix->doColAutoWidth(0);

    column->addWidget(ix);
    column->addStretch(1);
    sb->setWidget(holder);
    m_ix = ix;
    return ix;
}

void TCFGForm::reload()
{
    tZVCFG* c = cfg();
    if (!c || !QFileInfo::exists(c->getfn()))
        return;
    // Read over fresh defaults rather than over the edits, so that a member the file leaves
    // out goes back to what it was loaded as too.
    std::unique_ptr<tZVCFG> stored;
    try {
        stored.reset(newObject<tZVCFG>());
    } catch (...) {
        settingsFormLog().error(QStringLiteral("Cancel"), currentExceptionText());
        return;
    }
    if (!stored->Load())
        return;
    c->host = stored->host;
    c->port = stored->port;
    c->name = stored->name;
    c->EnablePolling = stored->EnablePolling;
    c->PollMS = stored->PollMS;
    c->inputs = stored->inputs;
    if (m_ix)
        m_ix->UpdateValues();
}

void TCFGForm::bOKClick()
{
    tZVCFG* c = cfg();
    if (!c) {
        m_closing = true;
        close();
        m_closing = false;
        return;
    }
    if (c->port < 1 || c->port > 65535) {
        const QString why =
            QStringLiteral("The port %1 is not a port number (1 to 65535); the settings were not saved.").arg(c->port);
        settingsFormLog().error(QStringLiteral("OK"), why);
        showNotice(why);
        return;
    }
    // A save that fails (a full disk) leaves the file as it was and the window open with the
    // values as edited, so nothing typed is lost and OK can be tried again.
    QString reason;
    if (!c->Save(&reason)) {
        const QString why = QStringLiteral("The settings were not saved: %1").arg(boundedText(reason));
        settingsFormLog().error(QStringLiteral("OK"), why);
        showNotice(why);
        return;
    }
    settingsFormLog().Send(QStringLiteral("saved"), QStringLiteral("%1:%2").arg(c->host).arg(c->port));
    m_closing = true;
    close();
    m_closing = false;
    applySettings();
}

void TCFGForm::applySettings()
{
    TMF* mf = MF();
    const tZVCFG* c = cfg();
    if (!mf || !c)
        return;
    try {
        if (tZV* zv = ZV(); zv && zv->telnet && (zv->telnet->host() != c->host || zv->telnet->port() != c->port)) {
            settingsFormLog().Send(QStringLiteral("reconnecting"),
                                   QStringLiteral("%1:%2 -> %3:%4")
                                       .arg(zv->telnet->host())
                                       .arg(zv->telnet->port())
                                       .arg(c->host)
                                       .arg(c->port));
            destroyZV();
            mf->forgetState(true);
        }
        mf->start();
    } catch (...) {
        // Whatever the panel showed belonged to the amplifier before.
        mf->forgetState(false);
        const QString why = currentExceptionText();
        settingsFormLog().error(QStringLiteral("Connecting to the amplifier"), why);
        showNotice(QStringLiteral("Connecting to the amplifier: ") + why);
    }
}

void TCFGForm::bCancelClick()
{
    reload();
    m_closing = true;
    close();
    m_closing = false;
}

void TCFGForm::closeEvent(QCloseEvent* event)
{
    // Closing by the title bar throws the edits away, as Cancel does: settings in memory that
    // differ from the file would otherwise drive the next reconnection unsaved.
    if (!m_closing)
        reload();
    QWidget::closeEvent(event);
}

TCFGForm* CFGForm()
{
    return g_cfgForm;
}

void createCFGForm()
{
    if (!g_cfgForm)
        g_cfgForm = new TCFGForm;
}

void destroyCFGForm()
{
    delete std::exchange(g_cfgForm, nullptr);
}
