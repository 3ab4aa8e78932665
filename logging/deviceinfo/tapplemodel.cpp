/*
 * Maps Mac model identifiers to display names through a table of name=value pairs filled in
 * create. It keeps one process-wide table, made on the first call of createAppleModels and read
 * through adl.
 */
#include "logging/deviceinfo/tapplemodel.h"

#include "core/reflection/reflect.h"

#include <atomic>
#include <memory>
#include <mutex>

ZR_REGISTER(tAppleModel, "vyrn")
{}

namespace {
// The pointer is atomic so adl() can read it from any thread without a lock; it is set once and
// never freed here.
std::atomic<tAppleModel*> g_adl {nullptr};
} // namespace

void tAppleModel::create()
{
    inherited::create();
    sl = QStringList {
        QStringLiteral("Mac14,3=Mac Mac Mini"),
        QStringLiteral("Mac14,12=Mac Mac Mini"),
        QStringLiteral("Mac14,14=Mac Studio"),
        QStringLiteral("PowerBook=iBook"),
        QStringLiteral("iMac=iMac"),
        QStringLiteral("MacPro=Mac Pro"),
        QStringLiteral("Mac14,8=MacPro"),
        QStringLiteral("MacMini=Mac Mini"),
        QStringLiteral("MacBook=Macbook"),
        QStringLiteral("MacBookPro=Macbook Pro"),
        QStringLiteral("Mac15,9=Macbook Pro"),
        QStringLiteral("MacBookAir=Macbook Air"),
    };
    sl.sort(Qt::CaseInsensitive);
}

bool tAppleModel::isNum(QChar c)
{
    return c >= u'0' && c <= u'9';
}

std::optional<QString> tAppleModel::valueOf(const QString& name) const
{
    for (const QString& pair : sl) {
        const qsizetype eq = pair.indexOf(u'=');
        // A pair without "=" never matches; the first pair whose name equals the argument,
        // ignoring case, wins.
        if (eq >= 0 && QStringView(pair).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return pair.mid(eq + 1);
    }
    return std::nullopt;
}

QString tAppleModel::Lookup(const QString& m) const
{
    qsizetype digit = 0;
    // MacBookAir10,1 has no entry of its own or for its base MacBookAir10, so the prefix
    // MacBookAir gives "Macbook Air". An identifier without digits or commas tries the same name
    // three times.
    while (digit < m.size() && !isNum(m.at(digit)))
        ++digit;
    const QString prefix = m.left(digit);
    const qsizetype comma = m.indexOf(u',');
    const QString base = comma >= 0 ? m.left(comma) : m;
    for (const QString& name : {m, base, prefix})
        if (std::optional<QString> v = valueOf(name))
            return *v;
    return m + QStringLiteral(" (unknown)");
}

tAppleModel* adl()
{
    return g_adl.load();
}

void createAppleModels()
{
    static std::once_flag once;
    std::call_once(once, [] { g_adl.store(newObject<tAppleModel>()); });
}
