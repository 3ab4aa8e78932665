/*
 * Keeps the icon base address in a guarded, process-wide value; xpiBase reads it, setXpiBase
 * replaces it, xpi appends names.
 */
#include "core/guardedvalue.h"
#include "services/client/icons/xpi.h"

#include <mutex>

namespace {
GuardedValue<QString>& base()
{
    static GuardedValue<QString> b {QStringLiteral("https://icons.zelvo.example/icons/")};
    return b;
}
} // namespace

QString xpiBase()
{
    return base().get();
}

void setXpiBase(const QString& b)
{
    base().set(b);
}

QString xpi(const QString& name)
{
    return xpiBase() + name;
}
