#pragma once
// The service-client library's Qt logging category (lcServicesClient) for its own diagnostics.
#include <QLoggingCategory>

// The library's own diagnostics (peer start-up, fixture noise), separate from the vyrn() log,
// so a test run can be made quiet or verbose per library: QT_LOGGING_RULES="zelvo.services_client.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcServicesClient)
