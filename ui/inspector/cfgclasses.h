#pragma once
// Inspector enumerations: the enumerations that configure the property inspector, one published
// property of the inspector each (the stored ordinals are the declaration positions).
#include "core/reflection/typeinfo.h"

enum class txixType { ixInfo, ixEdit };
ZR_ENUM(txixType, ixInfo, ixEdit)

enum class txIXLineStyle { lsNone, lsBottom, lsLeft };
ZR_ENUM(txIXLineStyle, lsNone, lsBottom, lsLeft)

enum class txBGStyle { bgTrans, bgSingleColor };
ZR_ENUM(txBGStyle, bgTrans, bgSingleColor)

enum class txIncMode { xInc, xEx };
ZR_ENUM(txIncMode, xInc, xEx)

enum class txIXStyle { Light, Dark, Theme };
ZR_ENUM(txIXStyle, Light, Dark, Theme)

enum class txfstvRoot { roPathName, roServerName };
ZR_ENUM(txfstvRoot, roPathName, roServerName)
