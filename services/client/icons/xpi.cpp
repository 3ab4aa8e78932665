#include "services/client/icons/xpi.h"

#include <mutex>

namespace {
std::mutex g_lock;
QString& base()
{
    static QString b = QStringLiteral("https://icons.zelvo.example/icons/");
    return b;
}
} // namespace

QString xpiBase()
{
    std::lock_guard g(g_lock);
    return base();
}

void setXpiBase(const QString& b)
{
    std::lock_guard g(g_lock);
    base() = b;
}

QString xpi(const QString& name)
{
    return xpiBase() + name;
}
