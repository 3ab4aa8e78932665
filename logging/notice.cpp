#include "logging/notice.h"

#include "logging/diagnostics.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex& noticeLock()
{
    static QMutex m;
    return m;
}

TNoticeHandler& noticeHandler()
{
    static TNoticeHandler h;
    return h;
}
} // namespace

void setNoticeHandler(TNoticeHandler handler)
{
    QMutexLocker lock(&noticeLock());
    noticeHandler() = std::move(handler);
}

void showNotice(const QString& text)
{
    TNoticeHandler h;
    {
        QMutexLocker lock(&noticeLock());
        h = noticeHandler();
    }
    // Called outside the lock: a handler may log, and logging may show a notice.
    if (h)
        h(text);
    else
        qCWarning(lcLogging).noquote() << text;
}
