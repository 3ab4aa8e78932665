#pragma once
// replaceFirst(): the one "replace the first occurrence, ignoring case" text helper.
#include <QString>

// `s` with the first occurrence of `what`, compared without regard to case, replaced by `with`
// (the default, empty, removes it); `s` as it is when `what` is empty or absent.
QString replaceFirst(const QString& s, const QString& what, const QString& with = QString());
