/*
 * Defines the app logging category, with warnings and above enabled by default.
 */
#include "app/diagnostics.h"

Q_LOGGING_CATEGORY(lcApp, "zelvo.app", QtWarningMsg)
