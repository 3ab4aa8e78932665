/*
 * Holds one style file: it loads the file's StyleBook on demand, makes that book the style in
 * force, and draws an offscreen probe button to keep four pictures of it. SetActive runs on the UI
 * thread and calls Load, which reads the file only once. It then creates the styler, hands the
 * book to StyleManager, draws the probe and marks itself current in its list. The destructor
 * returns the manager to the platform style when this entry's own book is still in force, so the
 * manager is not left pointing at a freed book. The Info records are made per kind, on first
 * request, in three maps that this object owns.
 */
#include "ui/styler/tstyleinfo.h"

#include "core/exceptiontext.h"
#include "ui/styler/tstyles.h"
#include "ui/styler/txstyler.h"
#include "ui/styler/txstylerbutton.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/thread/tthread.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>

// Registers the three names as public reflected properties.
ZR_REGISTER(tStyleInfo, "ui")
{
    c.prop("Filename", &tStyleInfo::Filename).isPublic();
    c.prop("Description", &tStyleInfo::Description).isPublic();
    c.prop("Name", &tStyleInfo::Name).isPublic();
}

namespace {
template<class K> txStyleDetail* detailOf(std::map<K, std::unique_ptr<txStyleDetail>>& m, K kind)
{
    // operator[] inserts an empty slot on first lookup, and that slot is filled once. Later calls
    // with the same kind return the same record for this object's lifetime.
    auto& d = m[kind];
    if (!d)
        d.reset(newObject<txStyleDetail>());
    return d.get();
}

QImage shot(QWidget& w)
{
    return w.grab().toImage();
}
} // namespace

tStyleInfo::tStyleInfo() = default;
tStyleInfo::~tStyleInfo()
{
    if (styleBook && StyleManager::activeStyle() == styleBook.get())
        StyleManager::setActiveStyle(StyleManager::platformStyle());
}

txStyleDetail* tStyleInfo::Info(TxStyleFont kind)
{
    return detailOf(m_fontInfo, kind);
}
txStyleDetail* tStyleInfo::Info(TXStyleColor kind)
{
    return detailOf(m_colorInfo, kind);
}
txStyleDetail* tStyleInfo::Info(txColor kind)
{
    return detailOf(m_roleInfo, kind);
}

StyleBook* tStyleInfo::GetStyle() const
{
    return StyleManager::activeStyle();
}

bool tStyleInfo::Load()
{
    // Once a book is held, the file is not read again, so later edits to it are not seen.
    if (styleBook)
        return true;
    auto book = std::make_unique<StyleBook>();
    QString error;
    // On failure the new book is dropped and styleBook stays null, so a later call tries the file
    // again.
    if (!book->load(Filename, &error)) {
        vyrn().error(QStringLiteral("Load"), error);
        return false;
    }
    styleBook = std::move(book);
    return true;
}

bool tStyleInfo::SetActive(TObject* aForm)
{
    // The style in force, the current style and the probe belong to the UI thread: a call from
    // another thread runs there and waits.
    if (!TThread::isMainThread()) {
        bool ok = false;
        // `ok` is captured by reference, which is valid only because this thread waits until the
        // UI thread has run the lambda.
        TThread::Synchronize([&] { ok = SetActive(aForm); });
        return ok;
    }
    if (!Load())
        return false;
    // The styler hands the current style's colours to new buttons; it must exist once a style
    // can be current.
    xStyler();
    StyleManager::setActiveStyle(styleBook.get());
    // The result is not checked: SetActive returns true even when drawing the probe fails, in
    // which case the failure is logged.
    getStylerButton();
    if (styles)
        styles->CurrentStyle = this;
    return true;
}

bool tStyleInfo::getStylerButton()
{
    try {
        if (!styleBook)
            throw std::runtime_error("the style is not loaded");
        // Drawn offscreen; the button lives only while it is read back.
        StylerButton.reset(newObject<txStylerButton>());
        txStylerButton* probe = StylerButton.get();
        probe->setAttribute(Qt::WA_DontShowOnScreen);
        probe->resize(200, 200);
        probe->takeLooks(*styleBook);
        bmpNormal = shot(*probe);
        // The events go straight to the hidden widget. Each shot records the state left by the
        // events before it, so the order normal, hot, down, pressed must hold.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(probe, &enter);
        bmpHot = shot(*probe);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(probe, &press);
        bmpDown = shot(*probe);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(probe, &release);
        probe->setStaysDown(true);
        probe->SetDown(true);
        bmpPressed = shot(*probe);
        // Freed on success here and on failure in the catch, so no probe outlives this call.
        StylerButton.reset();
        return true;
    } catch (const std::exception&) {
        StylerButton.reset();
        vyrn().error(QStringLiteral("GetStylerButton"), currentExceptionText());
        return false;
    }
}
