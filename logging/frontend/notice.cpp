#include "logging/frontend/notice.h"

#include "logging/diagnostics.h"

#include <mutex>

namespace {
std::mutex& noticeLock()
{
    static std::mutex m;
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
    std::lock_guard lock(noticeLock());
    noticeHandler() = std::move(handler);
}

void showNotice(const QString& text)
{
    TNoticeHandler h;
    {
        std::lock_guard lock(noticeLock());
        h = noticeHandler();
    }
    // Called outside the lock: a handler may log, and logging may show a notice.
    if (h)
        h(text);
    else
        qCWarning(lcLogging).noquote() << text;
}
