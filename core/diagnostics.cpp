/*
 * Defines lcCore, with only warnings and worse on by default.
 */
#include "core/diagnostics.h"

Q_LOGGING_CATEGORY(lcCore, "zelvo.core", QtWarningMsg)
