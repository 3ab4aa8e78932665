/*
 * Keeps the installed hot-table source in one atomic pointer, so installing it and reading it need
 * no lock.
 */
#include "services/host/table/hottables.h"

#include <atomic>

namespace {
std::atomic<HotTableSource*> g_source{nullptr};
} // namespace

HotTableSource::~HotTableSource() = default;

void setHotTableSource(HotTableSource* source) { g_source.store(source); }

HotTableSource* hotTableSource() { return g_source.load(); }
