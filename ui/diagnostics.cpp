/*
 * Defines lcUi; by default only its warnings and more severe messages are shown.
 */
#include "ui/diagnostics.h"

Q_LOGGING_CATEGORY(lcUi, "zelvo.ui", QtWarningMsg)
