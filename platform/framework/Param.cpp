/*
 * Sets up parameters of each kind through one private Init and passes every stored value through
 * Constrain. Constrain snaps a stepped value to a multiple of its step, sends NaN to the minimum
 * and clamps to the range. ToNormalized maps a constrained value onto 0..1, and FromNormalized
 * maps linearly back; Set constrains that result again. Display texts tie chosen plain values to
 * labels, and text lookup goes both ways.
 */
#include "platform/framework/Param.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrel::framework {

void IParam::Init(Kind k, const char* n, double def, double lo, double hi, double st, bool isStepped, const char* unit)
{
    kind = k;
    name = n ? n : "";
    label = unit ? unit : "";
    minValue = lo;
    maxValue = hi;
    step = st;
    stepped = isStepped;
    displayTexts.clear();
    // Runs after the range and step are stored because Constrain reads them: InitEnum with def 5
    // and count 3 gets max 2, so the default becomes 2.
    defaultValue = Constrain(def);
    value.store(defaultValue, std::memory_order_relaxed);
}

void IParam::InitDouble(const char* n, double def, double lo, double hi, double st, const char* unit)
{
    Init(Kind::Double, n, def, lo, hi, st, false, unit);
}

void IParam::InitMilliseconds(const char* n, double def, double lo, double hi)
{
    Init(Kind::Double, n, def, lo, hi, 1.0, false, "ms");
}

void IParam::InitEnum(const char* n, int def, int count)
{
    // A count of 0 or 1 gives the range 0..0, for which ToNormalized always returns 0.
    Init(Kind::Enum, n, def, 0.0, std::max(0, count - 1), 1.0, true, "");
}

void IParam::InitBool(const char* n, bool def)
{
    Init(Kind::Bool, n, def ? 1.0 : 0.0, 0.0, 1.0, 1.0, true, "");
    SetDisplayText(0.0, "off");
    SetDisplayText(1.0, "on");
}

void IParam::SetDisplayText(double v, const char* text) { displayTexts[v] = text ? text : ""; }

int IParam::GetStepCount() const
{
    if (!stepped || step <= 0.0)
        return 0;
    // Range 0..10 with step 0.5 gives lround(20) = 20 steps.
    return static_cast<int>(std::lround((maxValue - minValue) / step));
}

double IParam::Constrain(double v) const
{
    if (stepped && step > 0.0)
        v = std::round(v / step) * step; // std::round takes halves away from zero
    // NaN fails both comparisons of std::clamp's contract; map it to the minimum.
    if (std::isnan(v))
        return minValue;
    return std::clamp(v, minValue, maxValue);
}

double IParam::ToNormalized(double plain) const
{
    const double range = maxValue - minValue;
    if (range <= 0.0)
        return 0.0;
    return std::clamp((Constrain(plain) - minValue) / range, 0.0, 1.0);
}

double IParam::FromNormalized(double normalized) const
{
    if (std::isnan(normalized))
        normalized = 0.0;
    normalized = std::clamp(normalized, 0.0, 1.0);
    return minValue + normalized * (maxValue - minValue);
}

int IParam::GetDisplayPrecision() const
{
    if (step <= 0.0 || step >= 1.0)
        return 0;
    int decimals = 0;
    double s = step;
    // Step 0.25 becomes 2.5 and then 25, giving 2 decimals; the 0.999999 bound stops a product
    // that lands just below 1, and the count stops at 6.
    while (s < 0.999999 && decimals < 6) {
        s *= 10.0;
        ++decimals;
    }
    return decimals;
}

std::string IParam::GetDisplayText(double plain) const
{
    const double v = Constrain(plain);
    // Stepped values look up their snapped value, so 0.6 on a Bool finds "on"; continuous values
    // must match the plain value exactly.
    if (auto it = displayTexts.find(stepped ? v : plain); it != displayTexts.end())
        return it->second;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", GetDisplayPrecision(), v);
    return text;
}

bool IParam::MapDisplayText(const std::string& text, double& plain) const
{
    // If two values share a text, the lowest of them is returned, since the map iterates in
    // ascending key order.
    for (const auto& [v, t] : displayTexts) {
        if (t == text) {
            plain = v;
            return true;
        }
    }
    return false;
}

} // namespace tavrel::framework
