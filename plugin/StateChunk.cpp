#include "plugin/TavrelBorvikRv3.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <limits>

using tavrel::framework::ByteChunk;

// The saved state: a native-endian int32 byte count, then a compact JSON text
// {"params":[{"name":..,"value":..},...],"version":"1.1.2"} with plain values.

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

int TavrelBorvikRv3::ReadStateChunk(const ByteChunk& chunk, int startPos)
{
    // Positions are computed in 64 bits: a count near the int32 limits must not
    // wrap around into a position inside the chunk.
    const auto size = static_cast<std::int64_t>(chunk.Size());
    std::int64_t end = -1;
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
