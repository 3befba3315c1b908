#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

// The curve of every fade in the product: over `length` frames, the side faded towards is heard
// with the weight w(p) = (1 - cos(pi p / length)) / 2 after p frames, the other side with 1 - w.
// The two weights sum to one (equal gain): a signal the same on both sides passes unchanged.
//
// Threads: any; the object holds one number and changes nothing.
class RaisedCosine
{
  public:
    // Frames of a fade of `seconds` at a sample rate, at least one.
    static int framesFor(double seconds, double rate)
    {
        return std::max(1, static_cast<int>(std::lround(seconds * rate)));
    }

    explicit RaisedCosine(int length) : step(std::numbers::pi / length) {}

    // w(p) = 0.5 - 0.5 cos(pi p / length): 0 at p = 0, 1 at p = length.
    double operator()(int p) const { return 0.5 - 0.5 * std::cos(step * p); }

  private:
    double step;
};
