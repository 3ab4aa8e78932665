/*
 * Defines the host's logging category, showing warnings and worse by default.
 */
#include "services/host/diagnostics.h"

Q_LOGGING_CATEGORY(lcServicesHost, "zelvo.services_host", QtWarningMsg)
