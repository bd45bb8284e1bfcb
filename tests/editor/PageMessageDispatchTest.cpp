/*
 * Drives DispatchPageMessage with JSON texts like those the editor page posts, and checks what
 * reaches a recording plug-in. Parameter values are read back through GetParam, and gestures and
 * value sets through a recording format host. Raw commands and MIDI come through overridden hooks,
 * and key presses through the key-down handler set in the fixture. Malformed or incomplete
 * messages are expected to change nothing. The last test decodes the embedded page, finds each
 * SAMFUI call in its scripts with a small hand-written reader, and replays it to check that the
 * tag numbers on the page agree with FromPageTag.
 */
#include "editor/EditorPage.h"
#include "editor/PageMessageDispatch.h"
#include "editor/PageProtocol.h"
#include "editor/page/EditorPageBase64.h"
#include "plugin/TavrelBorvikRv3.h"
#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A static object, so it is constructed before main and lives until the program ends; every
// plug-in the tests build is created within its lifetime.
static ScopedConfigHome configHome;

namespace {

using tavrel::framework::IKeyPress;

// One recorded HandlePageCommand call. nullData tells a null pointer from a zero-length buffer,
// since both leave data empty.
struct Command {
    int msgTag, ctrlTag;
    std::vector<std::uint8_t> data;
    bool nullData;
};

// The real plug-in with its page-command and MIDI hooks overridden to record their arguments,
// without calling the base versions.
class RecordingPlugin : public TavrelBorvikRv3 {
public:
    RecordingPlugin() : TavrelBorvikRv3(tavrel::framework::InstanceInfo{}) {}
    bool HandlePageCommand(int msgTag, int ctrlTag, int dataSize, const void* data) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // dataSize is read only when data is non-null, so a null pointer with any size records an
        // empty vector; returning true reports the command as handled.
        commands.push_back({msgTag, ctrlTag, std::vector<std::uint8_t>(bytes, bytes + (data ? dataSize : 0)), !data});
        return true;
    }
    // Each MIDI message is stored as {status, data1, data2}.
    void SendMidiMsgFromUI(int status, int data1, int data2) override { midi.push_back({status, data1, data2}); }
    std::vector<Command> commands;
    std::vector<std::vector<int>> midi;
};

// Logs each call as "begin i", "end i" or "set i". The value passed to InformHostOfParamChange is
// not kept, so tests compare only which calls came and in what order.
struct GestureRecorder : tavrel::framework::FormatHost {
    void BeginInformHostOfParamChange(int i) override { events.push_back("begin " + std::to_string(i)); }
    void EndInformHostOfParamChange(int i) override { events.push_back("end " + std::to_string(i)); }
    void InformHostOfParamChange(int i, double v) override { events.push_back("set " + std::to_string(i)); }
    std::vector<std::string> events;
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin.SetFormatHost(&host);
        // Records every key and reports only code 32 as handled.
        plugin.SetKeyDownHandler([this](const IKeyPress& key) {
            keys.push_back(key);
            return key.VK == 32;
        });
    }
    // plugin is declared before host, so host is destroyed first; clearing the pointer here keeps
    // the plug-in from holding the address of a destroyed host.
    void TearDown() override { plugin.SetFormatHost(nullptr); }
    // The size passed counts the terminating zero byte, as text.size() + 1.
    void Send(const std::string& text) { DispatchPageMessage(plugin, text.c_str(), text.size() + 1); }
    // Reads the parameter's plain value, so tests compare the page's normalised input after
    // conversion.
    double Value(int i) { return plugin.GetParam(i)->Value(); }

    RecordingPlugin plugin;
    GestureRecorder host;
    std::vector<IKeyPress> keys;
};

TEST_F(DispatchTest, ParameterValuesWithTheirConversions)
{
    Send(R"({"msg":"SPVFUI","paramIdx":6,"value":0.5})");
    // Parameter 6 spans 1 to 500 ms, so the normalised 0.5 becomes 1 + 0.5 * 499 = 250.5. Exactly
    // one set event reaches the host, with no begin or end around it.
    EXPECT_DOUBLE_EQ(Value(6), 1 + 0.5 * 499);
    EXPECT_EQ(host.events, std::vector<std::string>{"set 6"});
    // The fractional index 3.9 is expected to address parameter 3, and the value 0 puts it at its
    // minimum of 0.
    Send(R"({"msg":"SPVFUI","paramIdx":3.9,"value":0})");
    EXPECT_EQ(Value(3), 0.0);
    // true is taken as index 1. Parameter 1 is an enum over 0 to 4, so the normalised 1 reads back
    // as 4.
    Send(R"({"msg":"SPVFUI","paramIdx":true,"value":1})"); // index 1, integer value 1 -> "Tape"
    EXPECT_EQ(Value(1), 4.0);
    Send(R"({"msg":"SPVFUI","paramIdx":4294967298,"value":0.5})"); // low 32 bits: index 2
    EXPECT_EQ(Value(2), 2.0);
}

TEST_F(DispatchTest, BadParameterMessagesChangeNothing)
{
    const double before = Value(6);
    // Each text breaks one rule: a null, bool or string value; a missing or non-string msg; a
    // lower-case msg name; index 15 (past the 15 parameters) or -1; a JSON array, number, string
    // or null; an empty text; a truncated object; or an invalid 0xff byte.
    for (const char* text :
         {R"({"msg":"SPVFUI","paramIdx":6,"value":null})", R"({"msg":"SPVFUI","paramIdx":6,"value":true})",
          R"({"msg":"SPVFUI","paramIdx":6,"value":"0.9"})", R"({"msg":"SPVFUI","value":0.9})",
          R"({"msg":"spvfui","paramIdx":6,"value":0.5})", R"({"paramIdx":6,"value":0.5})",
          R"({"msg":6,"paramIdx":6,"value":0.5})", R"({"msg":"SPVFUI","paramIdx":15,"value":0.5})",
          R"({"msg":"SPVFUI","paramIdx":-1,"value":0.5})", "[1,2]", "42", "\"SPVFUI\"", "", "null",
          R"({"msg":"SPVFUI","paramIdx":6,"val)", "{\"msg\":\"SPVFUI\",\xff}"}) {
        Send(text);
        // The text is streamed so that a failure names the message that changed the value.
        EXPECT_EQ(Value(6), before) << text;
    }
    // No text may reach the host at all.
    EXPECT_TRUE(host.events.empty());
}

TEST_F(DispatchTest, ArbitraryMessagesDecodeIntoTheFullBuffer)
{
    // Four base64 characters yield a 3-byte buffer. Padding is not trimmed, so the decoded '1' is
    // followed by two zeros.
    Send(R"({"msg":"SAMFUI","msgTag":99,"ctrlTag":-1,"data":"MQ=="})");
    ASSERT_EQ(plugin.commands.size(), 1u);
    EXPECT_EQ(plugin.commands[0].msgTag, 99);
    EXPECT_EQ(plugin.commands[0].ctrlTag, -1);
    EXPECT_EQ(plugin.commands[0].data, (std::vector<std::uint8_t>{'1', 0, 0}));

    // Both an empty string and the lone "M", which forms no whole group, are passed on with a null
    // data pointer rather than dropped.
    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":""})");
    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":"M"})");
    EXPECT_TRUE(plugin.commands[1].nullData && plugin.commands[1].data.empty());
    EXPECT_TRUE(plugin.commands[2].nullData);

    // Decoding stops at the space, but the buffer is sized from the whole 9-character text: 9 * 3
    // / 4 = 6 bytes, the first three decoded and the rest zero.
    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":"YWJj ZGVm"})"); // space at the fifth place
    EXPECT_EQ(plugin.commands[3].data, (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 0}));

    // A missing or non-string data field, or a missing msgTag, drops the message, so the count
    // stays at the four recorded above.
    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1})");
    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":7})");
    Send(R"({"msg":"SAMFUI","ctrlTag":-1,"data":"MQ=="})"); // no msgTag: dropped, not thrown
    EXPECT_EQ(plugin.commands.size(), 4u);
}

TEST_F(DispatchTest, GesturesAndMidi)
{
    Send(R"({"msg":"BPCFUI","paramIdx":2})");
    Send(R"({"msg":"EPCFUI","paramIdx":2})");
    // Index 99 is out of range and the following end message lacks paramIdx, so neither reaches
    // the host.
    Send(R"({"msg":"BPCFUI","paramIdx":99})");
    Send(R"({"msg":"EPCFUI"})");
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin 2", "end 2"}));
    Send(R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":100})");
    // A MIDI message missing either data byte is dropped rather than sent with defaults.
    Send(R"({"msg":"SMMFUI","statusByte":144})");
    EXPECT_EQ(plugin.midi, (std::vector<std::vector<int>>{{144, 60, 100}}));
}

TEST_F(DispatchTest, KeysAreMappedAndTheirTextNeverOverruns)
{
    Send(R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":false,"A":false,"isUp":false})");
    Send(R"({"msg":"SKPFUI","keyCode":97,"utf8":"1","S":true,"C":false,"A":true,"isUp":false})");
    Send(R"({"msg":"SKPFUI","keyCode":37,"utf8":"ArrowLeft","S":false,"C":true,"A":false,"isUp":false})");
    Send(R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":false,"A":false,"isUp":true})");
    Send(R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":false,"isUp":false})"); // no "A": dropped
    // Three arrive: the key-up does not reach the key-down handler, and the message without "A" is
    // dropped.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].VK, 32);
    EXPECT_STREQ(keys[0].utf8, " ");
    // keyCode 97 goes through MapPageKeyCode, where codes 96 to 105 move down by 48, giving 49.
    EXPECT_EQ(keys[1].VK, 49);
    EXPECT_TRUE(keys[1].S && keys[1].A && !keys[1].C);
    EXPECT_EQ(keys[2].VK, 37);
    // "ArrowLeft" is cut to its first four bytes, with a terminating zero kept at index 4.
    EXPECT_EQ(std::strlen(keys[2].utf8), 4u);
    EXPECT_EQ(keys[2].utf8[4], '\0');
}

TEST(MapPageKeyCode, Table)
{
    // The rows probe the ends of each range: 8, 13, 32, 40, 46, 48 to 57, 65 to 90 and 112 to 123
    // stay as they are; 96 to 105 move to 48 to 57; 10, 47, 91, 106, 111, 124, 7, 300 and -5 all
    // map to 0.
    const std::pair<int, int> rows[] = {{8, 8},     {13, 13}, {32, 32}, {40, 40}, {46, 46},  {48, 48},
                                        {57, 57},   {65, 65}, {90, 90}, {96, 48}, {105, 57}, {112, 112},
                                        {123, 123}, {10, 0},  {47, 0},  {91, 0},  {106, 0},  {111, 0},
                                        {124, 0},   {7, 0},   {300, 0}, {-5, 0}};
    for (const auto& [code, mapped] : rows)
        EXPECT_EQ(MapPageKeyCode(code), mapped) << code;
}

// A small reader of the page's script text (no std::regex: GCC 12 reports
// false uninitialised uses inside it under the sanitizer build).
class ScriptReader {
public:
    // Holds a reference to the text, which must outlive the reader. at is the read position and
    // only ever moves forward.
    ScriptReader(const std::string& text, std::size_t at) : text(text), at(at) {}
    void SkipSpace()
    {
        // Only space, tab, newline and carriage return count as whitespace.
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool Take(std::string_view literal)
    {
        SkipSpace();
        // Whitespace before the literal is consumed even when the literal does not match. at never
        // passes text.size(), so compare always gets a valid position.
        if (text.compare(at, literal.size(), literal) != 0)
            return false;
        at += literal.size();
        return true;
    }
    // -?[A-Za-z0-9_]+ (digitsOnly: -?[0-9]+)
    std::string Word(bool digitsOnly)
    {
        SkipSpace();
        // A lone '-' with nothing word-like after it yields an empty result and leaves the '-'
        // unread; otherwise the '-' is part of the word, as in "-1".
        std::size_t end = at;
        if (end < text.size() && text[end] == '-')
            ++end;
        const std::size_t first = end;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                     (!digitsOnly && (std::isalpha(static_cast<unsigned char>(text[end])) ||
                                                      text[end] == '_'))))
            ++end;
        if (end == first)
            return {};
        std::string word = text.substr(at, end - at);
        at = end;
        return word;
    }
    // The rest of the line up to its last ");", which is consumed.
    std::optional<std::string> UpToCallEnd()
    {
        SkipSpace();
        // lineEnd is the next newline or the end of the text. For SAMFUI(5, -1, JSON.stringify({x:
        // a})); the last ");" on the line is the call's own, so the result is JSON.stringify({x:
        // a}).
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
        const std::size_t close = text.rfind(");", lineEnd - 1);
        // Fails when the line holds no ");" at or after the position; then nothing beyond leading
        // whitespace is consumed.
        if (close == std::string::npos || close < at || close + 2 > lineEnd)
            return std::nullopt;
        std::string rest = text.substr(at, close - at);
        at = close + 2;
        return rest;
    }

private:
    const std::string& text;
    std::size_t at;
};

bool IsNumber(const std::string& text)
{
    // Accepts one optional leading '-' followed by one or more ASCII digits: "-99" passes, while
    // "-", "" and "1.5" do not.
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Whether the data argument is JSON.stringify({ key: ...
bool StringifiesObjectWith(const std::string& data, std::string_view key)
{
    ScriptReader reader(data, 0);
    // Whitespace may separate the tokens, but "JSON.stringify({" must appear unbroken;
    // JSON.stringify({ x: ... matches for key "x".
    return reader.Take("JSON.stringify({") && reader.Take(key) && reader.Take(":");
}

// The message tags as the page the module embeds sends them. Each call of
// SAMFUI in its scripts is recognised by the payload it sends (the resize
// handle's {x, y}, the Reset button's 1, the mode select's {dark}); its tag
// is the script's literal or the constant the script names, and the message
// is posted as the page's SAMFUI builds it. What reaches the command hook
// must be the FromPageTag of that action: a changed number on either side
// fails here.
TEST_F(DispatchTest, TagsAsThePageSendsThem)
{
    const std::vector<char> decoded = DecodeEditorPage(EditorPageBase64);
    // The decoded buffer ends in zero bytes, so page stops at the first of them.
    const std::string page(decoded.data());

    std::map<std::string, std::string> constants; // const kName = -99;
    // Keeps only declarations whose value is a bare, possibly negative integer; names starting
    // with '-' and any other value are skipped. Each search resumes one character past the
    // previous match.
    for (std::size_t at = page.find("const "); at != std::string::npos; at = page.find("const ", at + 1)) {
        ScriptReader reader(page, at + 6);
        const std::string name = reader.Word(false);
        if (name.empty() || name[0] == '-' || !reader.Take("="))
            continue;
        const std::string value = reader.Word(true);
        if (!value.empty() && reader.Take(";"))
            constants[name] = value;
    }

    struct Action {
        const char* name;
        std::function<bool(const std::string&)> sends; // recognises the call's data argument
        FromPageTag tag;
        const char* base64; // a payload of that action: {"x":1000,"y":562.5}, 1, {"dark":"1"}
        // Counts the page's SAMFUI calls recognised as this action.
        int calls = 0;
    };
    // The payloads are fixed per action, so only the tag and ctrlTag come from the page's script.
    Action actions[] = {
        {"resize", [](const std::string& d) { return StringifiesObjectWith(d, "x"); }, FromPageTag::Resize,
         "eyJ4IjoxMDAwLCJ5Ijo1NjIuNX0="},
        {"loudness reset", [](const std::string& d) { return d == "1"; }, FromPageTag::ResetLoudness, "MQ=="},
        {"preferences", [](const std::string& d) { return StringifiesObjectWith(d, "dark"); },
         FromPageTag::Preferences, "eyJkYXJrIjoiMSJ9"},
    };
    // SAMFUI(msgTag, ctrlTag, data); its own definition names its parameters instead.
    for (std::size_t at = page.find("SAMFUI("); at != std::string::npos; at = page.find("SAMFUI(", at + 1)) {
        // at + 7 skips "SAMFUI(". The first argument may be a literal or a name; the second must
        // be an integer.
        ScriptReader reader(page, at + 7);
        const std::string tagText = reader.Word(false);
        if (tagText.empty() || !reader.Take(","))
            continue;
        const std::string ctrlTag = reader.Word(true);
        if (ctrlTag.empty() || !reader.Take(","))
            continue;
        const std::optional<std::string> data = reader.UpToCallEnd();
        if (!data)
            continue;
        // Failures below show the page line of the call being checked.
        SCOPED_TRACE(page.substr(at, page.find('\n', at) - at));
        Action* action = nullptr;
        // If several actions recognise the data, the last one in the table wins; if none does, the
        // test fails.
        for (Action& a : actions)
            if (a.sends(*data))
                action = &a;
        ASSERT_NE(action, nullptr) << "a message the protocol does not know";
        ++action->calls;
        // A name with no collected integer constant stays as written, and then fails the number
        // check.
        const std::string tag = constants.contains(tagText) ? constants[tagText] : tagText;
        ASSERT_TRUE(IsNumber(tag)) << tagText << " is not a number";

        // Cleared for each call so that the size check sees only this message's command.
        plugin.commands.clear();
        // Mirrors the page's own message: msgTag and ctrlTag as bare numbers, data as a quoted
        // base64 string.
        Send(R"({"msg":"SAMFUI","msgTag":)" + tag + R"(,"ctrlTag":)" + ctrlTag + R"(,"data":")" + action->base64 +
             R"("})");
        ASSERT_EQ(plugin.commands.size(), 1u);
        EXPECT_EQ(plugin.commands[0].msgTag, static_cast<int>(action->tag)) << action->name;
        // Every call on the page is expected to pass -1 as ctrlTag.
        EXPECT_EQ(plugin.commands[0].ctrlTag, -1) << action->name;
    }
    // Each action must appear exactly once, so both a second call and a missing one fail.
    for (const Action& a : actions)
        EXPECT_EQ(a.calls, 1) << a.name;
    // Sent by no page of ours; the number is the protocol's all the same.
    EXPECT_EQ(static_cast<int>(FromPageTag::DebugJson), 104);
}

} // namespace
