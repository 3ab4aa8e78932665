#pragma once
// showNotice(): texts the log front end brings to someone's attention, through one replaceable handler.
#include <QString>

#include <functional>

// Texts the log front end has to bring to someone's attention ("This should never happen").
// They go through one replaceable handler so a library never opens a window by itself: the
// application installs a non-modal notice, tests install a recorder. The default writes a
// warning in the logging category.
using TNoticeHandler = std::function<void(const QString& text)>;

// An empty handler puts the default back. Safe from any thread.
void setNoticeHandler(TNoticeHandler handler);
void showNotice(const QString& text);
