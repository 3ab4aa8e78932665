#pragma once
// The core library's Qt logging category (lcCore) for its own diagnostics.
#include <QLoggingCategory>

// The library's own diagnostics (peer start-up, fixture noise), separate from the vyrn() log,
// so a test run can be made quiet or verbose per library: QT_LOGGING_RULES="zelvo.core.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcCore)
