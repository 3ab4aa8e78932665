/*
 * Defines the lcLogging category, which shows warnings and above by default.
 */
#include "logging/diagnostics.h"

Q_LOGGING_CATEGORY(lcLogging, "zelvo.logging", QtWarningMsg)
