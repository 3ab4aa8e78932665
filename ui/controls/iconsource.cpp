#include "ui/controls/iconsource.h"

#include <QFile>

// The resource file lives in this static library; naming it here keeps the linker from
// dropping it.
static void initIconResources()
{
    Q_INIT_RESOURCE(zelvo_icons);
}

namespace {
IconSource::Provider& provider()
{
    static IconSource::Provider p;
    return p;
}

QByteArray builtIn(const QString& name)
{
    static const bool loaded = (initIconResources(), true);
    (void)loaded;
    QString stem = name;
    if (stem.endsWith(QLatin1String("-svg")))
        stem.chop(4);
    // Icon names are words; anything with a path in it is not one of ours.
    if (stem.isEmpty() || stem.contains(u'/') || stem.contains(u'\\') || stem.contains(u'.'))
        return {};
    QFile file(QStringLiteral(":/zelvo/icons/") + stem + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
} // namespace

void IconSource::setProvider(Provider p)
{
    provider() = std::move(p);
}

QByteArray IconSource::svg(const QString& name)
{
    if (provider()) {
        QByteArray data = provider()(name);
        if (!data.isEmpty())
            return data;
    }
    return builtIn(name);
}
