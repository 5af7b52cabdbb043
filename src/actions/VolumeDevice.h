#pragma once

#include "images/DrawArgs.h"

#include <string>

// The two volumes the volume dial and key control, "input" (the microphone, 0 to 100, muted by
// mute) and "output" (the headphones, 0 to 200, muted by deafen).
struct VolumeDevice {
    float (*volume)();
    void (*setVolume)(float);
    float maximum;
    bool (*muted)();
    Images::AudioDeviceType type;
    Images::FaderHandleType handle;
    const char* dialIcon;  // base name of the dial's icon under images/overlays/

    // nullptr for any other name.
    static const VolumeDevice* named(const std::string& name);
};
