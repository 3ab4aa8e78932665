/*
 * Registers the amplifier settings' members, gives them their defaults and the input table, and
 * keeps the process's one settings object. Load reads the file into a scratch object first and
 * checks its text lengths there, so a refused file leaves this object as it was; only then is the
 * file read into this object. createCfg makes and loads the object once, and cfg returns it or
 * nullptr.
 */
#include "amplifier/tzvcfg.h"

#include "core/boundedtext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <memory>

ZR_REGISTER(tZVCFG, "amplifier")
{
    c.prop("host", &tZVCFG::host);
    c.prop("port", &tZVCFG::port);
    c.prop("name", &tZVCFG::name);
    c.prop("EnablePolling", &tZVCFG::EnablePolling);
    c.prop("PollMS", &tZVCFG::PollMS);
    c.prop("inputs", &tZVCFG::inputs);
    c.prop("inputList", &tZVCFG::inputList).isPublic();
}

namespace {
tZVCFG* g_cfg = nullptr;
}

// The input table is filled by the constructor, so it is there whether or not create runs.
tZVCFG::tZVCFG()
{
    // The amplifier's order: its input query reports these indexes plus two.
    inputList.list = {QStringLiteral("XLR 1"),     QStringLiteral("XLR 2"),     QStringLiteral("Analog 1"),
                      QStringLiteral("Analog 2"),  QStringLiteral("BNC"),       QStringLiteral("Coaxial"),
                      QStringLiteral("Optical 1"), QStringLiteral("Optical 2"), QStringLiteral("Optical 3"),
                      QStringLiteral("USB"),       QStringLiteral("Network")};
}

void tZVCFG::create()
{
    inherited::create();
    host = QString::fromLatin1(kDefaultHost);
    port = kDefaultPort;
    // The file's inputs member is made from the table, for the user to read.
    inputs = inputList.Text();
}

// Members are checked in the order host, name, inputs, and the first over its limit is named; a
// 300-character host gives "host has 300 characters, more than 253".
QString tZVCFG::overlongText() const
{
    // The entries hold references to the members, so the sizes are read when the check runs.
    const struct {
        const char* member;
        const QString& text;
        qsizetype max;
    } texts[] = {{"host", host, kMaxHostChars}, {"name", name, kMaxNameChars}, {"inputs", inputs, kMaxInputsChars}};
    for (const auto& t : texts)
        if (t.text.size() > t.max)
            return QStringLiteral("%1 has %2 characters, more than %3")
                .arg(QLatin1String(t.member))
                .arg(t.text.size())
                .arg(t.max);
    return {};
}

bool tZVCFG::Load()
{
    // Checked on a scratch object first: a refused file changes nothing here. Then read again
    // as it is, every member the file gives included.
    const std::unique_ptr<tZVCFG> loaded(newObject<tZVCFG>());
    loaded->setfn(getfn());
    if (!loaded->TAO::Load())
        return false;
    if (const QString why = loaded->overlongText(); !why.isEmpty()) {
        vyrn().error(QStringLiteral("AO.Load"),
                     QStringLiteral("\"%1\": %2; the file is refused").arg(boundedText(getfn()), why));
        return false;
    }
    // The file is read a second time, now into this object, so the length check is made again on
    // what it now holds.
    return TAO::Load() && overlongText().isEmpty();
}

tZVCFG* cfg()
{
    return g_cfg;
}

tZVCFG& createCfg()
{
    if (!g_cfg) {
        g_cfg = newObject<tZVCFG>();
        // A refused or failed load leaves the object as it was made; the result is not looked at.
        g_cfg->Load();
    }
    return *g_cfg;
}

void destroyCfg()
{
    // g_cfg is cleared before the delete, so cfg() gives nullptr from then on.
    delete std::exchange(g_cfg, nullptr);
}
