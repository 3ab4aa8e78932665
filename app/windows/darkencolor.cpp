#include "app/windows/darkencolor.h"

#include <algorithm>
#include <cmath>

quint32 DarkenColor(quint32 aColor, float aFactor)
{
    const double f = std::clamp(double(aFactor), 0.0, 1.0);
    const auto scaled = [&](int shift) -> quint32 {
        const double channel = double((aColor >> shift) & 0xFFu) * f;
        // std::nearbyint rounds ties to even in the default rounding mode.
        return quint32(std::nearbyint(channel)) << shift;
    };
    return (aColor & 0xFF000000u) | scaled(16) | scaled(8) | scaled(0);
}
