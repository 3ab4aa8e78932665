#pragma once
#include "core/reflection/typeinfo.h"

#include <QDateTime>

// Date-times as the persistence, the inspector and the log keep them: days since
// 30 December 1899, local time, the fraction being the time of day.
TDateTime toTDateTime(const QDateTime& dt);
TDateTime nowTDateTime();
