/*
 * Implements parameter set-up, the value constraint, normalised mapping and display. Every
 * initialiser ends in Init, which checks the range, step and shape, copies the shape, works out
 * stepping and display precision, then sets the default and the current value. From then on
 * Constrain is the gate for every value: FromNormalized and ToNormalized wrap the shape's mapping
 * in clamping and Constrain, and GetDisplay and HasDisplayText match display texts against the
 * constrained value. The shapes read min and max back from the parameter, so mapping only means
 * something after Init has set them.
 */
#include "IParam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace iplug
{

std::unique_ptr<IParam::Shape> IParam::ShapeLinear::Clone() const { return std::make_unique<ShapeLinear>(); }

double IParam::ShapeLinear::NormalizedToValue(double normalized, const IParam& param) const
{
    return param.GetMin() + normalized * param.GetRange();
}

double IParam::ShapeLinear::ValueToNormalized(double value, const IParam& param) const
{
    return (value - param.GetMin()) / param.GetRange();
}

std::unique_ptr<IParam::Shape> IParam::ShapeExp::Clone() const { return std::make_unique<ShapeExp>(); }

double IParam::ShapeExp::NormalizedToValue(double normalized, const IParam& param) const
{
    // Even steps in normalised space multiply the value: with min 0.1 and max 10000, 0.5 gives
    // exp(ln 0.1 + 0.5·ln 1e5) ≈ 31.6, the geometric mean of the ends.
    const double logMin = std::log(param.GetMin());
    return std::exp(logMin + normalized * std::log(param.GetMax() / param.GetMin()));
}

double IParam::ShapeExp::ValueToNormalized(double value, const IParam& param) const
{
    return (std::log(value) - std::log(param.GetMin())) / std::log(param.GetMax() / param.GetMin());
}

IParam::IParam() : mShape(std::make_unique<ShapeLinear>()) {}

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText)
{
    // Range 0..1 with step 1, and kTypeBool is always stepped, so the value is only ever 0 or 1,
    // exactly the two values given display texts.
    Init(kTypeBool, name, defaultValue ? 1. : 0., 0., 1., 1., label, flags, group, ShapeLinear());
    SetDisplayText(0., offText);
    SetDisplayText(1., onText);
}

void IParam::InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                        const char* label, int flags, const char* group, const Shape& shape)
{
    Init(kTypeDouble, name, defaultValue, minValue, maxValue, step, label, flags, group, shape);
}

void IParam::InitPercentage(const char* name, double defaultValue, double minValue, double maxValue, int flags,
                            const char* group)
{
    InitDouble(name, defaultValue, minValue, maxValue, 1., "%", flags, group, ShapeLinear());
}

void IParam::InitFrequency(const char* name, double defaultValue, double minValue, double maxValue, double step,
                           int flags, const char* group)
{
    InitDouble(name, defaultValue, minValue, maxValue, step, "Hz", flags, group, ShapeExp());
}

void IParam::Init(EParamType type, const char* name, double defaultValue, double minValue, double maxValue, double step,
                  const char* label, int flags, const char* group, const Shape& shape)
{
    // The comparisons are written negated so that a NaN minimum, maximum or step also fails, since
    // every comparison with NaN is false.
    if (!(minValue < maxValue) || !(step > 0.) || !std::isfinite(minValue) || !std::isfinite(maxValue))
        throw std::invalid_argument("IParam: a parameter needs a finite range and a positive step");
    // A minimum of 0 or below would make the logarithms in ShapeExp NaN or infinite.
    if (dynamic_cast<const ShapeExp*>(&shape) && !(minValue > 0.))
        throw std::invalid_argument("IParam: an exponential shape needs a positive minimum");

    mType = type;
    mName = name;
    mLabel = label;
    mGroup = group;
    mFlags = flags;
    // Every type but double is stepped whatever the flags say.
    mStepped = type != kTypeDouble || (flags & kFlagStepped) != 0;
    mMin = minValue;
    mMax = maxValue;
    mStep = step;
    mShape = shape.Clone();
    mDisplayTexts.clear();

    // Decimals shown: as many as the step has (1 -> none, 0.1 -> one), at most six.
    mDisplayPrecision = 0;
    // Multiplies the step by ten until it is whole: 0.25 → 2.5 → 25 gives 2 decimals, 0.1 → 1
    // gives 1; the tolerance absorbs binary rounding of the products.
    for (double s = step; mDisplayPrecision < 6 && std::fabs(s - std::round(s)) > 1e-9 * std::max(1., s); s *= 10.)
        ++mDisplayPrecision;

    mDefault = minValue; // Constrain falls back on the default, so give it a valid one first
    // A NaN default therefore ends as minValue, and a stepped default is rounded, e.g. 2.4 with
    // step 1 becomes 2.
    mDefault = Constrain(defaultValue);
    SetToDefault();
}

double IParam::Constrain(double value) const
{
    if (std::isnan(value))
        return mDefault;
    if (mStepped)
        value = std::round(value / mStep) * mStep;
    return std::clamp(value, mMin, mMax);
}

double IParam::ToNormalized(double value) const
{
    // Constraining first sends a NaN to the default's position; the last clamp holds the shape's
    // result inside 0..1.
    return std::clamp(mShape->ValueToNormalized(Constrain(value), *this), 0., 1.);
}

double IParam::FromNormalized(double normalized) const
{
    // Checked before clamping because std::clamp passes a NaN through unchanged.
    if (std::isnan(normalized))
        return mDefault;
    return Constrain(mShape->NormalizedToValue(std::clamp(normalized, 0., 1.), *this));
}

std::string IParam::GetDisplay(double value) const
{
    value = Constrain(value);
    // Exact equality with the constrained value; the first matching entry wins.
    for (const DisplayText& displayText : mDisplayTexts)
        if (displayText.value == value)
            return displayText.text;

    char text[64];
    // For example, precision 1 shows 440.04 as "440.0".
    std::snprintf(text, sizeof text, "%.*f", mDisplayPrecision, value);
    // A value that rounds to zero shows without a minus sign.
    std::string display = text;
    // At precision 2, -0.004 prints "-0.00", which holds only '-', '0' and '.', so it becomes
    // "0.00"; "-10" keeps its sign.
    if (display.front() == '-' && display.find_first_not_of("-0.") == std::string::npos)
        display.erase(0, 1);
    return display;
}

void IParam::SetDisplayText(double value, const char* text) { mDisplayTexts.push_back({value, text}); }

bool IParam::HasDisplayText(double value) const
{
    value = Constrain(value);
    for (const DisplayText& displayText : mDisplayTexts)
        if (displayText.value == value)
            return true;
    return false;
}

} // namespace iplug
