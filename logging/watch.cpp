/*
 * Registers TWatch for reflection as "vyrn.watch" with a read-only msgwatch property, and frees
 * that msgwatch with the watch.
 */
#include "logging/watch.h"

#include "core/reflect.h"
#include "logging/msgwatch.h"

ZR_REGISTER(TWatch, "vyrn.watch")
{
    c.prop("msgwatch", &TWatch::getmsgwatch, nullptr);
}

TWatch::~TWatch()
{
    delete msgwatch;
}
