#pragma once
// The ui library's Qt logging category (lcUi) for its own diagnostics.
#include <QLoggingCategory>

// The library's own diagnostics (peer start-up, fixture noise), separate from the vyrn() log,
// so a test run can be made quiet or verbose per library: QT_LOGGING_RULES="zelvo.ui.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcUi)
