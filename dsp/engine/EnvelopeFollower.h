#pragma once

#include <cstdint>

// One-pole envelope follower, a plain value type.
// y[n] = x (1 - c) + y[n-1] c, with c = riseCoeff while x rises above y, else fallCoeff.
struct EnvelopeFollower
{
    double value = 0.0;
    int32_t sampleRate = 0;
    double riseCoeff = 0.0;
    double fallCoeff = 0.0;

    // One step with input x; returns the new value.
    double step(double x)
    {
        const double c = x > value ? riseCoeff : fallCoeff;
        value = x * (1.0 - c) + value * c;
        return value;
    }

    void clear() { value = 0.0; }
};
