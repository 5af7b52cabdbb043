#pragma once

#include "support/Timer.h"

#include <string>

// Where the next tick of a turning dial starts from. Discord applies volume commands in order and
// reports each, but in a fast turn the next tick can come before the report of the last one: a
// step from the older report would ask for the same value again and lose a tick. So until Discord
// reports the value last asked for, the next step starts from that value instead, for a short
// while only, so that a command Discord refused or a change made in Discord meanwhile is not
// carried on for long.
class DialStep {
public:
    static constexpr std::chrono::milliseconds kPatience{500};

    // `subject` names what the volume is of (a device, a member); a step for another subject
    // starts from its report.
    float from(const std::string& subject, float reported, Timer::Clock::time_point now) const;
    void asked(const std::string& subject, float value, Timer::Clock::time_point now);

private:
    std::string lastSubject;
    float lastValue = 0;
    Timer::Clock::time_point lastAt{};
    bool pending = false;
};
