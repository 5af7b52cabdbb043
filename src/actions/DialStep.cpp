#include "actions/DialStep.h"

#include <cmath>

namespace {
// Discord's scale and the one shown differ below 100; a value that went there and back may come
// back a hundred-thousandth off.
constexpr float kSameValue = 0.01f;
} // namespace

float DialStep::from(const std::string& subject, float reported, Timer::Clock::time_point now) const {
    if (!pending || subject != lastSubject || now - lastAt > kPatience) return reported;
    return std::fabs(reported - lastValue) < kSameValue ? reported : lastValue;
}

void DialStep::asked(const std::string& subject, float value, Timer::Clock::time_point now) {
    lastSubject = subject;
    lastValue = value;
    lastAt = now;
    pending = true;
}
