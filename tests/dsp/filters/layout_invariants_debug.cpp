// The pole/zero layout's invariants, which the library checks with assert only: this executable
// is built with assertions on whatever the build type (see CMakeLists.txt), so a broken
// invariant ends the program here.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "dsp/filters/Layout.h"

#ifdef NDEBUG
#error "built with assertions off: the invariant checks below would not run"
#endif

namespace
{

using Dsp::complex_t;

TEST(LayoutInvariantsDeathTest, BrokenInvariantsAreReported)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* what;
        std::function<void(Dsp::Layout&)> fill;
    } cases[] = {
        {"a pair after a single pole",
         [](Dsp::Layout& l) {
             l.add(complex_t(0.5, 0), complex_t(-1, 0));
             l.addPoleZeroConjugatePairs({0.1, 0.2}, {-1, 0});
         }},
        {"a NaN pole",
         [nan](Dsp::Layout& l) {
             l.addPoleZeroConjugatePairs({nan, 0.2}, {-1, 0});
         }},
        {"more poles than the storage holds",
         [](Dsp::Layout& l) {
             for (int i = 0; i < 3; ++i)
                 l.addPoleZeroConjugatePairs({0.1, 0.2}, {-1, 0});
         }},
    };
    for (const auto& c : cases)
    {
        EXPECT_DEATH(
            {
                Dsp::LayoutStorage<4> layout;
                c.fill(layout);
            },
            "Assertion")
            << c.what;
    }
    // A valid fill, the single pole last, runs to the end.
    Dsp::LayoutStorage<4> layout;
    layout.addPoleZeroConjugatePairs({0.1, 0.2}, {-1, 0});
    layout.add(complex_t(0.5, 0), complex_t(-1, 0));
    EXPECT_EQ(layout.getNumPoles(), 3);
}

} // namespace
