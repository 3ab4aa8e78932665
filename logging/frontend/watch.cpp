#include "logging/frontend/watch.h"

#include "core/reflection/reflect.h"
#include "logging/frontend/msgwatch.h"

ZR_REGISTER(TWatch, "vyrn.watch")
{
    c.prop("msgwatch", &TWatch::getmsgwatch, nullptr);
}

TWatch::~TWatch()
{
    delete msgwatch;
}
