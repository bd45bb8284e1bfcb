/*
 * Parses a message text the page posted and routes it by its "msg" member to one framework call.
 * Members are read through helpers that raise the JSON library's exceptions, and
 * DispatchPageMessage catches them, so a malformed message is dropped. Within each branch every
 * member is read before the framework call, so a throw sends nothing. Key codes pass through a
 * constant table built at compile time.
 */
#include "editor/PageMessageDispatch.h"

#include "editor/JsonReads.h"
#include "platform/framework/Base64.h"
#include "platform/framework/PluginBase.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

using nlohmann::json;
using tavrel::framework::IKeyPress;
using tavrel::framework::PluginBase;

namespace {

constexpr std::array<int, 116> MakeKeyTable()
{
    std::array<int, 116> table{}; // codes 8 to 123; unlisted ones stay 0
    // Each listed code maps to itself at index code - 8, so 65 sits at index 57.
    auto keep = [&table](int code) { table[static_cast<std::size_t>(code - 8)] = code; };
    for (int code : {8, 9, 13, 16, 17, 18, 19, 20, 27, 32, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46})
        keep(code);
    for (int code = 48; code <= 57; ++code)
        keep(code);
    for (int code = 65; code <= 90; ++code)
        keep(code);
    for (int code = 112; code <= 123; ++code)
        keep(code);
    // 96 to 105 map to 48 to 57; 97 gives 49.
    for (int code = 96; code <= 105; ++code) // keypad digits become digits
        table[static_cast<std::size_t>(code - 8)] = code - 48;
    return table;
}

constexpr auto kKeyTable = MakeKeyTable();

std::uint64_t ReadLowBits(const json& message, const char* key) { return JsonLowBits(message.at(key)); }

int ReadInt(const json& message, const char* key)
{
    // Keeps the low 32 bits: -1 stays -1, and 4294967297 becomes 1.
    return static_cast<int>(static_cast<std::uint32_t>(ReadLowBits(message, key)));
}
std::uint32_t ReadUInt32(const json& message, const char* key)
{
    return static_cast<std::uint32_t>(ReadLowBits(message, key));
}
std::uint8_t ReadByte(const json& message, const char* key)
{
    // Keeps the low 8 bits, so 400 becomes 144.
    return static_cast<std::uint8_t>(ReadLowBits(message, key));
}

double ReadNumber(const json& message, const char* key)
{
    const json& v = message.at(key);
    // get<double> would also convert a boolean; this check rejects one with the library's type
    // error, which the caller catches.
    if (!v.is_number())
        throw json::type_error::create(302, "type must be number", &v);
    return v.get<double>();
}

bool ReadBool(const json& message, const char* key) { return message.at(key).get<bool>(); }
std::string ReadString(const json& message, const char* key) { return message.at(key).get<std::string>(); }

// Base64 into a zero-filled buffer of (L * 3) / 4 bytes, stopping at the first
// character outside the alphabet or when the buffer is full.
std::vector<std::uint8_t> DecodeData(const std::string& data)
{
    // An 8-character text gives a 6-byte buffer. Padding stops decoding early, and the undecoded
    // tail stays zero and is passed on with the data.
    std::vector<std::uint8_t> buffer(data.size() * 3 / 4, 0);
    tavrel::framework::Base64DecodeInto(data.data(), data.size(), buffer.data(), buffer.size());
    return buffer;
}

void Dispatch(PluginBase& plugin, const json& message)
{
    // A missing "msg" reads as null; only a string can match.
    const auto found = message.find("msg");
    if (found == message.end() || !found->is_string())
        return;
    const std::string& msg = found->get_ref<const std::string&>();

    if (msg == "SPVFUI") {
        const double value = ReadNumber(message, "value");
        const int paramIdx = ReadInt(message, "paramIdx");
        plugin.SendParameterValueFromUI(paramIdx, value); // ignores indices naming no parameter
    } else if (msg == "BPCFUI") {
        plugin.BeginInformHostOfParamChangeFromUI(ReadInt(message, "paramIdx"));
    } else if (msg == "EPCFUI") {
        plugin.EndInformHostOfParamChangeFromUI(ReadInt(message, "paramIdx"));
    } else if (msg == "SAMFUI") {
        const auto data = message.find("data");
        if (data == message.end() || !data->is_string())
            return;
        std::vector<std::uint8_t> buffer = DecodeData(data->get_ref<const std::string&>());
        const int ctrlTag = ReadInt(message, "ctrlTag");
        const int msgTag = ReadInt(message, "msgTag");
        // An empty data text gives an empty buffer, sent as a null pointer with size 0.
        plugin.SendArbitraryMsgFromUI(msgTag, ctrlTag, static_cast<int>(buffer.size()),
                                      buffer.empty() ? nullptr : buffer.data());
    } else if (msg == "SMMFUI") {
        const int status = ReadByte(message, "statusByte");
        const int data1 = ReadByte(message, "dataByte1");
        const int data2 = ReadByte(message, "dataByte2");
        plugin.SendMidiMsgFromUI(status, data1, data2);
    } else if (msg == "SKPFUI") {
        IKeyPress key;
        key.A = ReadBool(message, "A");
        key.C = ReadBool(message, "C");
        key.S = ReadBool(message, "S");
        const std::string text = ReadString(message, "utf8");
        // After the 32-bit read, the int cast turns values above INT_MAX negative, and those map
        // to 0.
        key.VK = MapPageKeyCode(static_cast<int>(ReadUInt32(message, "keyCode")));
        // Browsers send key names ("Enter", "ArrowLeft") longer than one
        // character: keep at most four bytes, never past the field.
        std::memcpy(key.utf8, text.data(), std::min<std::size_t>(text.size(), sizeof key.utf8 - 1));
        if (ReadBool(message, "isUp"))
            plugin.OnKeyUp(key);
        else
            plugin.OnKeyDown(key);
    }
}

} // namespace

int MapPageKeyCode(int pageKeyCode)
{
    // Codes outside 8 to 123 give 0, and so do unlisted codes inside that range: 58 gives 0, 100
    // gives 52.
    if (pageKeyCode < 8 || pageKeyCode > 123)
        return 0;
    return kKeyTable[static_cast<std::size_t>(pageKeyCode - 8)];
}

void DispatchPageMessage(PluginBase& plugin, const char* text, std::size_t size)
{
    if (text == nullptr)
        return;
    try {
        // Reads up to the first NUL or size bytes. With exceptions off, invalid text yields a
        // discarded value instead of throwing; comments are not accepted.
        const json message = json::parse(text, text + strnlen(text, size), nullptr, false, false);
        if (message.is_null())
            return; // an empty object names no message
        // A discarded value from invalid text and any non-object stop here.
        if (!message.is_object())
            return;
        Dispatch(plugin, message);
    } catch (const json::exception&) {
        // A missing or mistyped member drops the message.
    }
}
