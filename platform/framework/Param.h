#pragma once

#include <atomic>
#include <map>
#include <string>

namespace tavrel::framework {

// One host parameter: range, step, display texts and its current plain value.
// The value is atomic because hosts, the editor and the audio thread all read
// and write it; everything else is fixed after set-up on the main thread.
class IParam {
public:
    enum class Kind { None, Double, Enum, Bool };

    void InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                    const char* label);
    void InitMilliseconds(const char* name, double defaultValue, double minValue, double maxValue);
    void InitEnum(const char* name, int defaultValue, int count);
    void InitBool(const char* name, bool defaultValue);
    void SetDisplayText(double value, const char* text);

    Kind GetKind() const { return kind; }
    const std::string& GetName() const { return name; }
    const std::string& GetLabel() const { return label; }
    double GetMin() const { return minValue; }
    double GetMax() const { return maxValue; }
    double GetStep() const { return step; }
    double GetDefault() const { return defaultValue; }
    bool IsStepped() const { return stepped; }
    // Number of discrete steps for hosts that show stepped parameters (0 when continuous).
    int GetStepCount() const;

    // round(value / step) x step when stepped (halves away from zero), then clamp.
    double Constrain(double value) const;
    double ToNormalized(double plain) const; // of the constrained value, clamped to 0..1
    double FromNormalized(double normalized) const;

    double Value() const { return value.load(std::memory_order_relaxed); }
    double GetNormalized() const { return ToNormalized(Value()); }
    void Set(double plain) { value.store(Constrain(plain), std::memory_order_relaxed); }
    void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
    void SetToDefault() { Set(defaultValue); }

    // The text hosts show for a plain value: the registered display text of a
    // stepped value, or the number with the precision the step implies.
    std::string GetDisplayText(double plain) const;
    int NDisplayTexts() const { return static_cast<int>(displayTexts.size()); }
    const std::map<double, std::string>& GetDisplayTexts() const { return displayTexts; }
    // Plain value of a registered display text; false when no text matches.
    bool MapDisplayText(const std::string& text, double& plain) const;
    // Display precision in decimals, derived from the step (0.1 -> 1, 1 -> 0).
    int GetDisplayPrecision() const;

private:
    void Init(Kind k, const char* n, double def, double lo, double hi, double st, bool isStepped, const char* unit);

    Kind kind = Kind::None;
    std::string name;
    std::string label;
    double minValue = 0.0;
    double maxValue = 1.0;
    double step = 1.0;
    double defaultValue = 0.0;
    bool stepped = false;
    std::map<double, std::string> displayTexts;
    std::atomic<double> value{0.0};
};

} // namespace tavrel::framework
