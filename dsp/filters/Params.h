// ParamInfo: the description of one filter parameter with its mapping and text format.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "Types.h"

namespace Dsp
{

class ParamInfo
{
  public:
    using ToNormalizedFunction = double (ParamInfo::*)(double nativeValue) const;
    using FromNormalizedFunction = double (ParamInfo::*)(double controlValue) const;
    using FormatFunction = std::string (ParamInfo::*)(double nativeValue) const;

    // A ParamInfo has no usable empty state: throws std::logic_error("invalid usage of ParamInfo").
    ParamInfo();

    ParamInfo(int id, const char* shortName, const char* label, double lowBound, double highBound, double defaultValue,
              ToNormalizedFunction toNormalized, FromNormalizedFunction fromNormalized, FormatFunction formatValue);

    int id;
    const char* shortName;
    const char* label;
    double lowBound;
    double highBound;
    double defaultValue;

    // The entry's operations.
    double toNormalized(double nativeValue) const { return (this->*m_toNormalized)(nativeValue); }
    double fromNormalized(double controlValue) const { return (this->*m_fromNormalized)(controlValue); }
    std::string formatValue(double nativeValue) const { return (this->*m_formatValue)(nativeValue); }

    // The value limited to the mapped ends fromNormalized(0) .. fromNormalized(1); NaN stays NaN.
    double clampValue(double nativeValue) const;

    // Mappings.
    double linearToNormalized(double nativeValue) const;
    double linearFromNormalized(double controlValue) const;
    double intToNormalized(double nativeValue) const;
    double intFromNormalized(double controlValue) const;
    double log15ToNormalized(double nativeValue) const;
    double log15FromNormalized(double controlValue) const;
    double pow2ToNormalized(double nativeValue) const;
    double pow2FromNormalized(double controlValue) const;

    // Formats (classic locale). formatInt and formatHz of NaN give "NaN" ("NaN Hz"); values outside the
    // 32-bit int range are limited to that range (saturated) before they are written.
    std::string formatInt(double nativeValue) const;
    std::string formatHz(double nativeValue) const;
    std::string formatReal(double nativeValue) const;
    std::string formatDb(double nativeValue) const;

    // The table of descriptions.
    static ParamInfo makeSampleRate();
    static ParamInfo makeCutoffFrequency();
    static ParamInfo makeCenterFrequency();
    static ParamInfo makeQ();
    static ParamInfo makeBandwidthOctaves();
    static ParamInfo makeBandwidthHz();
    static ParamInfo makeGain();
    static ParamInfo makeSlope();
    static ParamInfo makeOrder();
    static ParamInfo makeRippleDb();
    static ParamInfo makeStopbandDb();
    static ParamInfo makeTransitionWidth();
    static ParamInfo makePoleDistance();
    static ParamInfo makePoleAngle();
    static ParamInfo makeZeroDistance();
    static ParamInfo makeZeroAngle();
    static ParamInfo makePoleReal();
    static ParamInfo makeZeroReal();

  private:
    ToNormalizedFunction m_toNormalized;
    FromNormalizedFunction m_fromNormalized;
    FormatFunction m_formatValue;
};

// One entry of a design's parameter list: the builder of its description.
using ParamBuilder = ParamInfo (*)();

// The description at a position of a design's parameter list; a position outside the list gives
// the default ParamInfo, which throws.
template <std::size_t N> ParamInfo describeFromList(const std::array<ParamBuilder, N>& list, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < N ? list[static_cast<std::size_t>(index)]() : ParamInfo();
}

} // namespace Dsp
