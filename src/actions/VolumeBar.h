#pragma once

#include <string>

// How a dial layout shows a volume on the perceived scale (0 to 200): the plain indicator covers 0
// to 100, and above 100 a second indicator shows the boost, with a bar that is red up to the boost
// and white after it.
struct VolumeBar {
    float indicator = 0;  // 0 to 100
    float high = 0;       // 1 while boosted: the boost indicator shows and the plain one hides
    float over = 0;       // the part above 100
    std::string colour;   // the boost bar's background

    static VolumeBar of(float volume);
    // "80%", "150%".
    static std::string text(float volume);
};
