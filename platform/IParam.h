#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace iplug
{

// One host parameter: its description (name, range, step, shape, unit, display) and its current
// value, a plain value in the parameter's own units, stored atomically so that the audio thread,
// the user-interface thread and the host may read and write it at the same time.
//
// Every value handed in passes the constraint: a NaN takes the default, a stepped parameter rounds
// to its step, then the value is clamped to the range.
class IParam
{
  public:
    enum EParamType
    {
        kTypeNone,
        kTypeBool,
        kTypeInt,
        kTypeEnum,
        kTypeDouble
    };
    enum EFlags
    {
        kFlagsNone = 0,
        kFlagStepped = 0x1
    };

    // Maps between plain values and the normalised range 0..1 that hosts and editors use.
    struct Shape
    {
        virtual ~Shape() = default;
        virtual std::unique_ptr<Shape> Clone() const = 0;
        virtual double NormalizedToValue(double normalized, const IParam& param) const = 0;
        virtual double ValueToNormalized(double value, const IParam& param) const = 0;
    };

    // normalised = (value - min) / (max - min)
    struct ShapeLinear final : Shape
    {
        std::unique_ptr<Shape> Clone() const override;
        double NormalizedToValue(double normalized, const IParam& param) const override;
        double ValueToNormalized(double value, const IParam& param) const override;
    };

    // normalised = (ln value - ln min) / ln(max / min); needs a positive minimum.
    struct ShapeExp final : Shape
    {
        std::unique_ptr<Shape> Clone() const override;
        double NormalizedToValue(double normalized, const IParam& param) const override;
        double ValueToNormalized(double value, const IParam& param) const override;
    };

    IParam();
    IParam(const IParam&) = delete;
    IParam& operator=(const IParam&) = delete;

    // Initialisers. A stepped parameter only ever holds multiples of its step; for the others the
    // step sets the display precision. Throws std::invalid_argument for an empty range, a step
    // that is not positive or an exponential shape over a range that reaches 0.
    void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = kFlagsNone,
                  const char* group = "", const char* offText = "off", const char* onText = "on");
    void InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                    const char* label = "", int flags = kFlagsNone, const char* group = "",
                    const Shape& shape = ShapeLinear());
    // Step 1, label "%", linear.
    void InitPercentage(const char* name, double defaultValue = 0., double minValue = 0., double maxValue = 100.,
                        int flags = kFlagsNone, const char* group = "");
    // Label "Hz", exponential.
    void InitFrequency(const char* name, double defaultValue = 1000., double minValue = 0.1, double maxValue = 10000.,
                       double step = 0.1, int flags = kFlagsNone, const char* group = "");

    // Current value. Safe from any thread.
    double Value() const { return mValue.load(std::memory_order_relaxed); }
    bool Bool() const { return Value() >= 0.5; }
    int Int() const { return static_cast<int>(Value()); }
    double GetNormalized() const { return ToNormalized(Value()); }

    // Stores value (or normalised value) through the constraint. Safe from any thread.
    void Set(double value) { mValue.store(Constrain(value), std::memory_order_relaxed); }
    void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
    void SetToDefault() { Set(mDefault); }

    // NaN gives the default; stepped: rounded to the step; then clamped to the range.
    double Constrain(double value) const;
    // The value constrained, mapped through the shape, clamped to 0..1.
    double ToNormalized(double value) const;
    // A NaN gives the default; otherwise clamped to 0..1, mapped through the shape, constrained.
    double FromNormalized(double normalized) const;

    // The value as the host and editor show it, without the unit label: a display text where one
    // is set for the value, otherwise a number with the step's number of decimals.
    std::string GetDisplay() const { return GetDisplay(Value()); }
    std::string GetDisplay(double value) const;
    void SetDisplayText(double value, const char* text);
    // Whether the value (constrained) shows as a display text rather than a number.
    bool HasDisplayText(double value) const;
    int GetDisplayPrecision() const { return mDisplayPrecision; }

    const char* GetName() const { return mName.c_str(); }
    const char* GetLabel() const { return mLabel.c_str(); }
    const char* GetGroup() const { return mGroup.c_str(); }
    EParamType Type() const { return mType; }
    int GetFlags() const { return mFlags; }
    bool GetStepped() const { return mStepped; }
    double GetDefault() const { return mDefault; }
    double GetMin() const { return mMin; }
    double GetMax() const { return mMax; }
    double GetRange() const { return mMax - mMin; }
    double GetStep() const { return mStep; }
    const Shape& GetShape() const { return *mShape; }

  private:
    struct DisplayText
    {
        double value;
        std::string text;
    };

    void Init(EParamType type, const char* name, double defaultValue, double minValue, double maxValue, double step,
              const char* label, int flags, const char* group, const Shape& shape);

    EParamType mType = kTypeNone;
    std::string mName;
    std::string mLabel;
    std::string mGroup;
    int mFlags = kFlagsNone;
    bool mStepped = false;
    double mMin = 0.;
    double mMax = 1.;
    double mStep = 1.;
    double mDefault = 0.;
    int mDisplayPrecision = 0;
    std::unique_ptr<Shape> mShape;
    std::vector<DisplayText> mDisplayTexts;
    std::atomic<double> mValue{0.};
};

} // namespace iplug
