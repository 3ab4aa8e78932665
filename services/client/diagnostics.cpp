#include "services/client/diagnostics.h"

// Debug and info messages stay off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcServicesClient, "zelvo.services_client", QtWarningMsg)
