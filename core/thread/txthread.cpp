/*
 * Registers txthread's kill and canfree flags for reflection, takes the thread off its manager's
 * list on destruction, and implements the stop sequence.
 */
#include "core/thread/txthread.h"

#include "core/reflection/reflect.h"
#include "core/thread/ttm.h"

ZR_REGISTER(txthread, "x.threads")
{
    c.prop("canfree", &txthread::getcanfree, &txthread::setcanfree);
    c.prop("kill", &txthread::getkill, &txthread::setkill);
    c.prop("name", &txthread::name);
}

txthread::~txthread()
{
    TTM::forget(this);
}

void txthread::setkill(bool v)
{
    m_kill.store(v);
    // The wake lets a thread sleeping between passes see the new kill value at once.
    wake();
}

void txthread::Stop()
{
    setkill(true);
    Terminate();
    WaitFor();
}
