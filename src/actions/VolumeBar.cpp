/*
 * Splits a volume at 100 between two indicators and writes the boost bar's background as a
 * gradient string.
 */
#include "actions/VolumeBar.h"

#include <cstdio>

namespace {
// Two stops at one position make a hard edge: volume 150 gives 0.5, so red ends and white starts
// there.
std::string gradient(float fraction) {
    const std::string at = std::to_string(fraction);
    return "0:#DD0000," + at + ":#DD0000," + at + ":#FFF,1:#FFF";
}
} // namespace

VolumeBar VolumeBar::of(float volume) {
    VolumeBar bar;
    if (volume <= 100) {
        bar.indicator = volume;
        bar.colour = gradient(0);
        return bar;
    }
    bar.indicator = 100;
    bar.high = 1;
    bar.over = volume - 100;
    bar.colour = volume < 200 ? gradient(bar.over / 100) : "#DD0000";
    return bar;
}

std::string VolumeBar::text(float volume) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f%%", static_cast<double>(volume));
    return buffer;
}
