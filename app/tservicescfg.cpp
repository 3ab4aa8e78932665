/*
 * Publishes the service settings' fields by name, fills them with defaults taken partly from the
 * clients' own limit structs, and hands them to those clients. The process keeps one instance in a
 * file-level pointer. applyServicesCfg makes it on the first call, loads its file when there is
 * one and applies it; later calls load and apply again on the same object. destroyServicesCfg
 * deletes it and leaves the pointer null.
 */
#include "app/tservicescfg.h"

#include "app/plexo/plexoread.h"
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/client/icons/xpi.h"
#include "services/client/base/serviceproxy.h"
#include "services/client/base/txdataconnection.h"
#include "services/client/icons/txicons.h"
#include "services/client/table/txdbservice.h"

#include <utility>

ZR_REGISTER(tServicesCFG, "app")
{
    c.prop("fileService", &tServicesCFG::fileService);
    c.prop("iconBase", &tServicesCFG::iconBase);
    c.prop("iconRoot", &tServicesCFG::iconRoot);
    c.prop("tableService", &tServicesCFG::tableService);
    c.prop("dnsService", &tServicesCFG::dnsService);
    c.prop("tableInactivityLimit", &tServicesCFG::tableInactivityLimit);
    c.prop("caFile", &tServicesCFG::caFile);
    c.prop("connectLimitMs", &tServicesCFG::connectLimitMs);
    c.prop("iconBudgetMs", &tServicesCFG::iconBudgetMs);
    c.prop("iconMaxCount", &tServicesCFG::iconMaxCount);
    c.prop("iconMaxBytes", &tServicesCFG::iconMaxBytes);
    c.prop("plexoRetryMs", &tServicesCFG::plexoRetryMs);
    c.prop("plexoEmptyWaitMs", &tServicesCFG::plexoEmptyWaitMs);
    c.prop("plexoStartBudgetMs", &tServicesCFG::plexoStartBudgetMs);
    c.prop("startBudgetMs", &tServicesCFG::startBudgetMs);
    c.prop("tableAnswerMaxBytes", &tServicesCFG::tableAnswerMaxBytes);
    c.prop("fileAnswerMaxBytes", &tServicesCFG::fileAnswerMaxBytes);
    c.prop("answerMaxBytes", &tServicesCFG::answerMaxBytes);
}

namespace {
tServicesCFG* g_services = nullptr;
}

// Resets every field, so the defaults of IconPassLimits, PlexoReadLimits and ServiceAnswerCaps,
// not the header's initialisers, decide the icon, Plexo and answer-size values; connectLimitMs and
// plexoStartBudgetMs are fixed here.
void tServicesCFG::create()
{
    inherited::create();
    fileService = QString::fromLatin1(kDefaultFileService);
    iconBase = QString::fromLatin1(kDefaultIconBase);
    iconRoot = QString::fromLatin1(kDefaultIconRoot);
    tableService = QString::fromLatin1(kDefaultTableService);
    dnsService = QString::fromLatin1(kDefaultDnsService);
    tableInactivityLimit = DefaultTableInactivityLimitMs;
    caFile.clear();
    const IconPassLimits icons;
    connectLimitMs = 2000;
    iconBudgetMs = icons.budgetMs;
    iconMaxCount = icons.maxCount;
    iconMaxBytes = int(icons.maxBytes);
    const PlexoReadLimits plexo;
    plexoRetryMs = plexo.retryMs;
    plexoEmptyWaitMs = plexo.waitMs;
    plexoStartBudgetMs = 4000;
    startBudgetMs = kDefaultStartBudgetMs;
    const ServiceAnswerCaps caps;
    tableAnswerMaxBytes = int(caps.tableBytes);
    fileAnswerMaxBytes = int(caps.fileBytes);
    answerMaxBytes = int(caps.valueBytes);
}

void tServicesCFG::apply() const
{
    setHttpCaFile(caFile);
    setFrameworkServiceURI(fileService);
    setXpiBase(iconBase);
    setIconServerRoot(iconRoot);
    setServiceConnectLimitMs(connectLimitMs);
    IconPassLimits limits;
    // Only the icon limits are clamped: a negative budget, count or byte value from the file
    // becomes 0 (iconMaxCount -5 gives 0). The other values go to their setters as read.
    limits.budgetMs = qMax(0, iconBudgetMs);
    limits.maxCount = qMax(0, iconMaxCount);
    limits.maxBytes = qMax(0, iconMaxBytes);
    setIconPassLimits(limits);
    setTableServiceInactivityLimitMs(tableInactivityLimit);
    setPlexoReadLimits({plexoRetryMs, plexoEmptyWaitMs});
    // The caps go in the order value, table, file, which differs from the order in which the
    // fields are declared.
    setServiceAnswerCaps({answerMaxBytes, tableAnswerMaxBytes, fileAnswerMaxBytes});
}

tServicesCFG* servicesCfg()
{
    return g_services;
}

tServicesCFG& applyServicesCfg()
{
    if (!g_services)
        g_services = newObject<tServicesCFG>();
    // Without the file the built-in values hold; a file that cannot be read is logged by Load
    // and leaves them as they were.
    if (aoHasFile(g_services->getfn()))
        g_services->Load();
    g_services->apply();
    return *g_services;
}

void destroyServicesCfg()
{
    // The pointer is cleared before the delete, so servicesCfg() never returns the object while it
    // is being destroyed.
    delete std::exchange(g_services, nullptr);
}
