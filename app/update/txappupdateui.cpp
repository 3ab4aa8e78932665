/*
 * Drives the top-bar update button. createButton builds and styles it, IntUpdateNeeded picks its
 * first state from the update thread, a timer polling every kWatchMs moves it to the
 * update-available state when the thread finds one later, and btnClick acts on whichever state it
 * shows. The state lives in m_tag, which setState writes together with the button's text. The
 * colour setters store the value and repaint the button when one exists. One controller lives in
 * g_aui; createAUI makes it on demand and destroyAUI frees it.
 */
#include "app/update/txappupdateui.h"

#include "app/update/buildinfo.h"
#include "app/update/tappupdateform.h"
#include "app/update/txappupdate.h"
#include "app/update/txappupdatecfg.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txlabel.h"

#include <QPointer>
#include <QTimer>

#include <utility>

ZR_REGISTER(txAppUpdateUI, "app")
{
    c.prop("UpdateRequested", &txAppUpdateUI::UpdateRequested);
    c.prop("DarkMode", &txAppUpdateUI::getDarkMode, &txAppUpdateUI::SetDarkMode);
    c.prop("BGColor", &txAppUpdateUI::BGColor);
    c.prop("TextColor", &txAppUpdateUI::getTextColor, &txAppUpdateUI::SetTextColor);
    c.prop("HeadingColor", &txAppUpdateUI::HeadingColor);
    c.prop("hotcolor", &txAppUpdateUI::gethotcolor, &txAppUpdateUI::setHotColor);
    c.method("btnClick", &txAppUpdateUI::btnClick, {"sender"});
}

namespace {
txAppUpdateUI* g_aui = nullptr;
}

txAppUpdateUI::~txAppUpdateUI()
{
    // The button belongs to its window, which may outlive this controller.
    delete m_watch.data();
    // The window reads this controller's colours only while it is built; it goes with its
    // owner window, or here when it has none.
    if (m_form && !m_form->parentWidget())
        delete m_form.data();
    // The click handler is bound to this controller, so it is cleared. Otherwise a click on a
    // button that outlives the controller would call btnClick on a freed object.
    if (m_btn)
        m_btn->OnClick = TNotifyEvent();
}

// For build 1234 the text is "Build 1234".
QString txAppUpdateUI::buildText()
{
    return QStringLiteral("Build ") + QString::number(thisBuild().build);
}

// Text and hot colours go through their setters so an existing button is repainted at once.
// BGColor and HeadingColor are only stored; IntUpdateNeeded uses BGColor the next time it shows
// the build state.
void txAppUpdateUI::SetDarkMode(bool v)
{
    DarkMode = v;
    BGColor = v ? 0x00222222 : 0xFFFFFFFF;
    SetTextColor(v ? 0xFFFFFFFF : 0xFF000000);
    HeadingColor = v ? 0xFFFFA500 : 0xFF4682B4;
    setHotColor(v ? 0x00121212 : 0xFF87CEEB);
}

void txAppUpdateUI::SetTextColor(TAlphaColor v)
{
    TextColor = v;
    if (Btn)
        Btn->lbl->SetFontColor(v);
}

// The hot and down fills share one colour, so pressing the button does not change its look beyond
// hovering.
void txAppUpdateUI::setHotColor(TAlphaColor v)
{
    hotcolor = v;
    if (Btn) {
        Btn->Fill()->Hot()->SetColor(v);
        Btn->Fill()->Down()->SetColor(v);
    }
}

txButton* txAppUpdateUI::createButton(QWidget* aParent)
{
    // The parent widget owns the button. Btn is a plain pointer, while m_btn turns null when the
    // button is destroyed, and IntUpdateNeeded checks m_btn for that reason.
    auto* b = newObject<txButton>(aParent);
    b->setObjectName(QStringLiteral("btnAppUpdate"));
    b->SetXRadius(15);
    b->SetYRadius(15);
    b->Fill()->SetKind(TBrushKind::None);
    b->Fill()->Hot()->SetKind(TBrushKind::Solid);
    b->Fill()->Hot()->SetColor(hotcolor);
    b->Fill()->Down()->SetColor(hotcolor);
    b->lbl->SetFontColor(TextColor);
    b->Stroke()->SetColor(0xFFFFFFFF);
    b->Stroke()->SetKind(TBrushKind::None);
    b->Fill()->SetActive(b->Fill()->Normal());
    b->SetText(QStringLiteral("App Update"));
    b->SetAutoSize(true);
    b->DoAutoSize();
    // The handler is bound to this controller; the destructor clears it again.
    b->OnClick = TNotifyEvent(this, &txAppUpdateUI::btnClick);
    Btn = b;
    m_btn = b;
    if (xAppUpdate()) {
        IntUpdateNeeded();
        // The timer is a child of the button, and the connection uses the button as its context,
        // so both stop when the button goes. The destructor deletes the timer when the controller
        // goes first.
        m_watch = new QTimer(b);
        m_watch->setInterval(kWatchMs);
        QObject::connect(m_watch, &QTimer::timeout, b, [this] { watchTick(); });
        m_watch->start();
    } else {
        // Without an update thread no timer runs and m_tag stays 0, so a click on the hidden
        // button matches no state and does nothing.
        vyrn().Send(QStringLiteral("xAppUpdate not assigned"), this);
        b->hide();
    }
    return b;
}

// The states are checked in order of priority: a pending update outranks a recent update, which
// outranks the plain build number.
void txAppUpdateUI::IntUpdateNeeded()
{
    txAppUpdate* au = xAppUpdate();
    if (!au || !m_btn)
        return;
    if (au->getNeedsUpdate()) {
        setState(kUpdateAvailable, QStringLiteral("Update Available"));
    } else if (au->cfg && au->cfg->getWasUpdated()) {
        setState(kWasUpdated, QStringLiteral("I got updated!"));
    } else {
        // Resets the look an earlier state may have left: no fill or stroke, and the current
        // background and text colours.
        Btn->Fill()->SetKind(TBrushKind::None);
        Btn->Fill()->SetColor(BGColor);
        Btn->lbl->SetFontColor(TextColor);
        Btn->Stroke()->SetKind(TBrushKind::None);
        setState(kBuild, buildText());
    }
}

// The size is recomputed after the text changes, because the button sizes itself to its label.
void txAppUpdateUI::setState(int tag, const QString& text)
{
    Btn->SetText(text);
    Btn->show();
    Btn->DoAutoSize();
    m_tag = tag;
}

void txAppUpdateUI::watchTick()
{
    txAppUpdate* au = xAppUpdate();
    // The watch only ever moves the button into the update-available state; leaving that state
    // takes a click or IntUpdateNeeded.
    if (m_tag != kUpdateAvailable && au && au->getNeedsUpdate())
        setState(kUpdateAvailable, QStringLiteral("Update Available"));
}

// Every exception is caught and logged, so none escapes from the click into the event loop.
void txAppUpdateUI::btnClick(TObject*)
{
    try {
        vyrn().Send(QStringLiteral("btn click"), this);
        txAppUpdate* au = xAppUpdate();
        switch (m_tag) {
        case kUpdateAvailable:
            if (!au)
                return;
            // An earlier cancel is cleared so the requested update can run. The extra restart
            // parameter is read when the thread restarts the program after the swap.
            au->setcancelled(false);
            UpdateRequested = true;
            if (au->cfg)
                au->cfg->setTempParam(QStringLiteral("noHide=1"));
            au->RequestUpdate();
            break;
        case kWasUpdated:
            if (au && au->cfg) {
                au->cfg->setWasUpdated(false);
                if (!au->cfg->SaveShared())
                    vyrn().error(QStringLiteral("btnClick"), QStringLiteral("the update settings could not be saved"));
            }
            // The button returns to the build state even when the save fails; the failure is only
            // logged.
            setState(kBuild, buildText());
            break;
        // A set showVersion takes the place of the built-in version window.
        case kBuild:
            if (showVersion)
                showVersion();
            else
                showForm();
            break;
        default:
            break;
        }
    } catch (...) {
        vyrn().error(QStringLiteral("btnClick"), currentExceptionText());
    }
}

TAppUpdateFormVCL* txAppUpdateUI::getForm() const
{
    return m_form.data();
}

TAppUpdateFormVCL* txAppUpdateUI::CreateForm()
{
    QWidget* owner = m_btn ? m_btn->window() : nullptr;
    auto* form = new TAppUpdateFormVCL(this, owner);
    // The window is kept when closed, so later showForm calls reopen the same instance rather than
    // building a new one.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    // Without a button there is no owner window, and the controller's destructor frees the window
    // itself.
    if (owner)
        form->move(owner->geometry().center() - form->rect().center());
    m_form = form;
    return form;
}

void txAppUpdateUI::showForm()
{
    if (!m_form)
        CreateForm();
    m_form->show();
    m_form->raise();
}

txAppUpdateUI* AUI()
{
    return g_aui;
}

// A second call returns the existing controller rather than making another.
txAppUpdateUI* createAUI()
{
    if (!g_aui)
        g_aui = newObject<txAppUpdateUI>();
    return g_aui;
}

// The global is cleared before the delete, so AUI() never returns the controller while it is being
// destroyed.
void destroyAUI()
{
    delete std::exchange(g_aui, nullptr);
}
