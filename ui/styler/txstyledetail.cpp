/*
 * Registers the five fields of txStyleDetail as reflected properties, so a lookup's record can be
 * read by name.
 */
#include "ui/styler/txstyledetail.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(txStyleDetail, "ui")
{
    c.prop("Status", &txStyleDetail::Status);
    c.prop("Source", &txStyleDetail::Source);
    c.prop("Color2", &txStyleDetail::Color2);
    c.prop("Info", &txStyleDetail::Info);
    c.prop("Error", &txStyleDetail::Error);
}
