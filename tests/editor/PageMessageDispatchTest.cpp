#include "editor/PageMessageDispatch.h"
#include "plugin/TavrelBorvikRv3.h"
#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

#include <cstring>

static ScopedConfigHome configHome;

namespace {

using tavrel::framework::IKeyPress;

struct Command {
    int msgTag, ctrlTag;
    std::vector<std::uint8_t> data;
    bool nullData;
};

class RecordingPlugin : public TavrelBorvikRv3 {
public:
    RecordingPlugin() : TavrelBorvikRv3(tavrel::framework::InstanceInfo{}) {}
    bool HandlePageCommand(int msgTag, int ctrlTag, int dataSize, const void* data) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        commands.push_back({msgTag, ctrlTag, std::vector<std::uint8_t>(bytes, bytes + (data ? dataSize : 0)), !data});
        return true;
    }
    void SendMidiMsgFromUI(int status, int data1, int data2) override { midi.push_back({status, data1, data2}); }
    std::vector<Command> commands;
    std::vector<std::vector<int>> midi;
};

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
        plugin.SetKeyDownHandler([this](const IKeyPress& key) {
            keys.push_back(key);
            return key.VK == 32;
        });
    }
    void TearDown() override { plugin.SetFormatHost(nullptr); }
    void Send(const std::string& text) { DispatchPageMessage(plugin, text.c_str(), text.size() + 1); }
    double Value(int i) { return plugin.GetParam(i)->Value(); }

    RecordingPlugin plugin;
    GestureRecorder host;
    std::vector<IKeyPress> keys;
};

TEST_F(DispatchTest, ParameterValuesWithTheirConversions)
{
    Send(R"({"msg":"SPVFUI","paramIdx":6,"value":0.5})");
    EXPECT_DOUBLE_EQ(Value(6), 1 + 0.5 * 499);
    EXPECT_EQ(host.events, std::vector<std::string>{"set 6"});
    Send(R"({"msg":"SPVFUI","paramIdx":3.9,"value":0})");
    EXPECT_EQ(Value(3), 0.0);
    Send(R"({"msg":"SPVFUI","paramIdx":true,"value":1})"); // index 1, integer value 1 -> "Tape"
    EXPECT_EQ(Value(1), 4.0);
    Send(R"({"msg":"SPVFUI","paramIdx":4294967298,"value":0.5})"); // low 32 bits: index 2
    EXPECT_EQ(Value(2), 2.0);
}

TEST_F(DispatchTest, BadParameterMessagesChangeNothing)
{
    const double before = Value(6);
    for (const char* text :
         {R"({"msg":"SPVFUI","paramIdx":6,"value":null})", R"({"msg":"SPVFUI","paramIdx":6,"value":true})",
          R"({"msg":"SPVFUI","paramIdx":6,"value":"0.9"})", R"({"msg":"SPVFUI","value":0.9})",
          R"({"msg":"spvfui","paramIdx":6,"value":0.5})", R"({"paramIdx":6,"value":0.5})",
          R"({"msg":6,"paramIdx":6,"value":0.5})", R"({"msg":"SPVFUI","paramIdx":15,"value":0.5})",
          R"({"msg":"SPVFUI","paramIdx":-1,"value":0.5})", "[1,2]", "42", "\"SPVFUI\"", "", "null",
          R"({"msg":"SPVFUI","paramIdx":6,"val)", "{\"msg\":\"SPVFUI\",\xff}"}) {
        Send(text);
        EXPECT_EQ(Value(6), before) << text;
    }
    EXPECT_TRUE(host.events.empty());
}

TEST_F(DispatchTest, ArbitraryMessagesDecodeIntoTheFullBuffer)
{
    Send(R"({"msg":"SAMFUI","msgTag":99,"ctrlTag":-1,"data":"MQ=="})");
    ASSERT_EQ(plugin.commands.size(), 1u);
    EXPECT_EQ(plugin.commands[0].msgTag, 99);
    EXPECT_EQ(plugin.commands[0].ctrlTag, -1);
    EXPECT_EQ(plugin.commands[0].data, (std::vector<std::uint8_t>{'1', 0, 0}));

    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":""})");
    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":"M"})");
    EXPECT_TRUE(plugin.commands[1].nullData && plugin.commands[1].data.empty());
    EXPECT_TRUE(plugin.commands[2].nullData);

    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":"YWJj ZGVm"})"); // space at the fifth place
    EXPECT_EQ(plugin.commands[3].data, (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 0}));

    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1})");
    Send(R"({"msg":"SAMFUI","msgTag":5,"ctrlTag":-1,"data":7})");
    Send(R"({"msg":"SAMFUI","ctrlTag":-1,"data":"MQ=="})"); // no msgTag: dropped, not thrown
    EXPECT_EQ(plugin.commands.size(), 4u);
}

TEST_F(DispatchTest, GesturesAndMidi)
{
    Send(R"({"msg":"BPCFUI","paramIdx":2})");
    Send(R"({"msg":"EPCFUI","paramIdx":2})");
    Send(R"({"msg":"BPCFUI","paramIdx":99})");
    Send(R"({"msg":"EPCFUI"})");
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin 2", "end 2"}));
    Send(R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":100})");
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
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].VK, 32);
    EXPECT_STREQ(keys[0].utf8, " ");
    EXPECT_EQ(keys[1].VK, 49);
    EXPECT_TRUE(keys[1].S && keys[1].A && !keys[1].C);
    EXPECT_EQ(keys[2].VK, 37);
    EXPECT_EQ(std::strlen(keys[2].utf8), 4u);
    EXPECT_EQ(keys[2].utf8[4], '\0');
}

TEST(MapPageKeyCode, Table)
{
    const std::pair<int, int> rows[] = {{8, 8},     {13, 13}, {32, 32}, {40, 40}, {46, 46},  {48, 48},
                                        {57, 57},   {65, 65}, {90, 90}, {96, 48}, {105, 57}, {112, 112},
                                        {123, 123}, {10, 0},  {47, 0},  {91, 0},  {106, 0},  {111, 0},
                                        {124, 0},   {7, 0},   {300, 0}, {-5, 0}};
    for (const auto& [code, mapped] : rows)
        EXPECT_EQ(MapPageKeyCode(code), mapped) << code;
}

} // namespace
