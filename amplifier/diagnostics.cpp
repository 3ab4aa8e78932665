/*
 * Defines the logging category that the amplifier code logs under.
 */
#include "amplifier/diagnostics.h"

// Debug and info records stay off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcAmplifier, "zelvo.amplifier", QtWarningMsg)
