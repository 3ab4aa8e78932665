#include "amplifier/tzvcfg.h"

#include "core/reflection/reflect.h"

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
    inputs = inputList.Text();
}

tZVCFG* cfg()
{
    return g_cfg;
}

tZVCFG& createCfg()
{
    if (!g_cfg) {
        g_cfg = newObject<tZVCFG>();
        g_cfg->Load();
    }
    return *g_cfg;
}

void destroyCfg()
{
    delete std::exchange(g_cfg, nullptr);
}
