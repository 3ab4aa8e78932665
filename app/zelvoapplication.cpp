/*
 * Keeps exceptions from escaping event delivery: notify logs each one and shows it in a single
 * reused non-modal warning box, and log front-end notices reach the same box through the handler
 * installed at construction, queued onto the object's thread when they come from elsewhere.
 */
#include "app/zelvoapplication.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "logging/frontend/notice.h"

#include <QMessageBox>
#include <QThread>

#include <exception>

ZelvoApplication::ZelvoApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setNoticeHandler([this](const QString& text) { showNotice(text); });
}

ZelvoApplication::~ZelvoApplication()
{
    // The installed handler captures this, so it is cleared before the object goes away.
    setNoticeHandler({});
}

bool ZelvoApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception&) {
        report(currentExceptionText());
    } catch (...) {
        report(QStringLiteral("unknown exception"));
    }
    // Reached only after an exception, so the event counts as not handled.
    return false;
}

void ZelvoApplication::report(const QString& what)
{
    try {
        vyrnFor(QStringLiteral("ZelvoApplication")).error(QStringLiteral("Unhandled exception"), what);
        showNoticeNow(what);
    } catch (...) {
        // Reporting must not throw back into the event loop.
    }
}

void ZelvoApplication::showNotice(const QString& text)
{
    if (QThread::currentThread() == thread())
        showNoticeNow(text);
    else
        QMetaObject::invokeMethod(
            this, [this, text] { showNoticeNow(text); }, Qt::QueuedConnection);
}

void ZelvoApplication::showNoticeNow(const QString& text)
{
    // One notice at a time: a handler that fails on every timer tick must not bury the screen
    // in windows.
    if (!m_notice) {
        m_notice = new QMessageBox(QMessageBox::Warning, applicationName(), QString());
        // Closing deletes the box and the QPointer turns null, so the next notice builds a new
        // one.
        m_notice->setAttribute(Qt::WA_DeleteOnClose);
        m_notice->setModal(false);
    }
    // An open box only has its text replaced.
    m_notice->setText(text);
    m_notice->show();
}
