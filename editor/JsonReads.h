#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

// Integer reads of page-sent JSON: booleans give 1 or 0, integers keep their
// low bits, fractions are cut toward zero (saturating beyond the 64-bit range
// instead of being undefined). Anything else raises the library's type error.
inline std::uint64_t JsonLowBits(const nlohmann::json& v)
{
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!(d > -9.2e18))
            return d != d ? 0 : static_cast<std::uint64_t>(INT64_MIN);
        if (d >= 9.2e18)
            return static_cast<std::uint64_t>(INT64_MAX);
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
    }
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
}

inline int JsonToInt(const nlohmann::json& v) { return static_cast<int>(static_cast<std::uint32_t>(JsonLowBits(v))); }
