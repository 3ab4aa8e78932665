#include "services/host/table/databasegate.h"

DatabaseGate::Pass::Pass(DatabaseGate& gate) : m_gate(gate)
{
    const int limit = gate.m_limit.load(std::memory_order_relaxed);
    int used = gate.m_inUse.load(std::memory_order_relaxed);
    while (used < limit)
        if (gate.m_inUse.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel)) {
            m_held = true;
            break;
        }
}

DatabaseGate::Pass::~Pass()
{
    if (m_held)
        m_gate.m_inUse.fetch_sub(1, std::memory_order_acq_rel);
}

DatabaseGate& databaseGate()
{
    static DatabaseGate gate;
    return gate;
}
