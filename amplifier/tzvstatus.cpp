/*
 * Registers the state record's published members; answered is not among them.
 */
#include "amplifier/tzvstatus.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(tZVStatus, "amplifier")
{
    c.prop("power", &tZVStatus::power);
    c.prop("Input", &tZVStatus::Input);
    c.prop("InputDisplay", &tZVStatus::InputDisplay);
    c.prop("VolumeDisplay", &tZVStatus::VolumeDisplay);
    c.prop("MasterVolume", &tZVStatus::MasterVolume);
    c.prop("Mute", &tZVStatus::Mute);
    c.prop("updated", &tZVStatus::updated);
}
