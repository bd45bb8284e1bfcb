#include "plugin/TavrelBorvikRv3.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

using tavrel::framework::ByteChunk;

// The saved state: a native-endian int32 byte count, then a compact JSON text
// {"params":[{"name":..,"value":..},...],"version":kVersionText} with plain values.

bool TavrelBorvikRv3::WriteStateChunk(ByteChunk& chunk) const
{
    nlohmann::json params = nlohmann::json::array();
    for (int i = 0; i < NParams(); ++i) {
        const auto* param = GetParam(i);
        nlohmann::json entry;
        entry["name"] = param->GetName();
        entry["value"] = param->Value();
        params[static_cast<std::size_t>(i)] = std::move(entry);
    }
    nlohmann::json root;
    root["version"] = kVersionText;
    root["params"] = std::move(params);

    const std::string text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    const auto count = static_cast<std::int32_t>(std::strlen(text.c_str()));
    chunk.Put(count);
    chunk.PutBytes(text.data(), static_cast<std::size_t>(count));
    return chunk.Size() > 0;
}

namespace {

// The text of the state at startPos and the position after it (-1 when fewer
// than 4 bytes remain there). Positions are computed in 64 bits: a count near
// the int32 limits must not wrap around into a position inside the chunk. The
// text is empty for a count of 0 or less and for a count that runs past the
// chunk's end, and stops at a NUL.
std::string StateText(const ByteChunk& chunk, int startPos, std::int64_t& end)
{
    const auto size = static_cast<std::int64_t>(chunk.Size());
    end = -1;
    std::string text;
    std::int32_t count = 0;
    if (startPos >= 0 && static_cast<std::int64_t>(startPos) + 4 <= size) {
        std::memcpy(&count, chunk.Data() + startPos, sizeof count);
        end = static_cast<std::int64_t>(startPos) + 4 + count;
        if (count > 0 && end <= size) {
            const char* begin = reinterpret_cast<const char*>(chunk.Data()) + startPos + 4;
            text.assign(begin, strnlen(begin, static_cast<std::size_t>(count)));
        }
    }
    return text;
}

} // namespace

int TavrelBorvikRv3::ReadStateChunk(const ByteChunk& chunk, int startPos)
{
    const auto hold = HoldIdleWork();
    std::int64_t end = -1;
    const std::string text = StateText(chunk, startPos, end);

    bool anySet = false;
    try {
        nlohmann::json root = nlohmann::json::parse(text, nullptr, true, false);
        for (std::size_t i = 0; i < root["params"].size(); ++i) {
            for (int p = 0; p < NParams(); ++p) {
                nlohmann::json& entry = root["params"].at(i);
                const std::string name = entry["name"].get<std::string>();
                if (name == GetParam(p)->GetName()) {
                    GetParam(p)->Set(entry["value"].get<double>());
                    anySet = true;
                }
            }
        }
        OnParamReset();
        SetLastStateReadWhole(true);
    } catch (const nlohmann::json::exception&) {
        MakeDefaultPreset(nullptr, 1);
        // Entries before the damage keep their values; the processing must
        // follow them, or it would run on settings that the host, the page
        // and the next save all report otherwise.
        if (anySet)
            OnParamReset();
        SetLastStateReadWhole(false);
    }

    // The result is the position after the state. One that lies before the
    // count field (a negative count) would send a carrier backwards, and one
    // beyond the int range cannot be returned: both read as "no state here".
    if (end < static_cast<std::int64_t>(startPos) + 4 || end > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(end);
}

bool TavrelBorvikRv3::CompareParamValues(const ByteChunk& chunk, int startPos) const
{
    std::int64_t end = -1;
    const std::string text = StateText(chunk, startPos, end);

    // The value a restore would leave in each parameter: the last entry that
    // names it. A state a restore would refuse (bad JSON, an entry without a
    // string name, a named value that is not a number) is not the current one,
    // and neither is a state that leaves some parameter unnamed.
    std::array<std::optional<double>, kNumParams> saved{};
    try {
        const nlohmann::json root = nlohmann::json::parse(text, nullptr, true, false);
        if (!root.is_null() && !root.is_object())
            return false;
        const auto params = root.is_object() ? root.find("params") : root.end();
        if (root.is_object() && params != root.end() && !params->is_null()) {
            if (!params->is_array())
                return false;
            for (const auto& entry : *params) {
                if (!entry.is_object())
                    return false;
                const auto name = entry.find("name");
                if (name == entry.end() || !name->is_string())
                    return false;
                const int p = FindParam(name->get_ref<const std::string&>());
                if (p < 0 || p >= kNumParams)
                    continue;
                const auto value = entry.find("value");
                if (value == entry.end() || !value->is_number())
                    return false;
                saved[static_cast<std::size_t>(p)] = value->get<double>();
            }
        }
    } catch (const nlohmann::json::exception&) {
        return false;
    }

    for (int p = 0; p < NParams() && p < kNumParams; ++p) {
        const auto& value = saved[static_cast<std::size_t>(p)];
        if (!value)
            return false;
        // Compared at float resolution, as hosts keep parameter values.
        const float difference = std::fabs(static_cast<float>(GetParam(p)->Value()) - static_cast<float>(*value));
        if (!(static_cast<double>(difference) < 0.00001))
            return false;
    }
    return true;
}
