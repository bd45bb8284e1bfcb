// The track name as an AAX host gives it: the string of its latest
// track-name notification, which the page receives with the plug-in
// information at its next load.

#include "platform/framework/Base64.h"
#include "tests/aax/AaxHostFixture.h"

#include <string>
#include <vector>

using namespace tavrel::aax;
using namespace tavrel::aax::test;

namespace {

class AaxTrackName : public AaxHost {
protected:
    AAX_Result Notify(AAX_CTypeID type, const AAX_IString* name)
    {
        return effect->NotificationReceived(type, name, sizeof(RecordingAaxString));
    }
    AAX_Result NameTrack(const std::string& bytes)
    {
        const RecordingAaxString name(bytes);
        return Notify(AAX_eNotificationEvent_TrackNameChanged, &name);
    }
    // The plug-in information texts the page has received, in order.
    std::vector<std::string> PlugInfoTexts() const
    {
        std::vector<std::string> texts;
        for (const std::string& script : page.scripts) {
            if (script.rfind("SAMFD(-2, ", 0) != 0)
                continue;
            const auto open = script.find('"');
            const auto close = script.find('"', open + 1);
            const auto bytes = tavrel::framework::Base64Decode(script.data() + open + 1, close - open - 1);
            texts.emplace_back(bytes.begin(), bytes.end());
        }
        return texts;
    }
    // The "trackname" member as it stands in the page's latest plug-in information.
    std::string TrackNameAtLoad()
    {
        plugin->OnWebContentLoaded();
        const std::string text = PlugInfoTexts().back();
        const std::string key = "\"trackname\":\"";
        const auto start = text.find(key);
        if (start == std::string::npos)
            return "<none>";
        const auto end = text.find("\",\"version\"", start);
        return text.substr(start + key.size(), end - start - key.size());
    }
};

TEST_F(AaxTrackName, TheLatestNotificationReachesThePageAtItsNextLoad)
{
    EXPECT_EQ(TrackNameAtLoad(), "") << "no notification yet";

    // Letters outside ASCII stay UTF-8 bytes; the quotation marks are escaped.
    EXPECT_EQ(NameTrack("S\xC3\xA4ngerin \"Alt\" \xE2\x80\x94 2"), AAX_SUCCESS);
    EXPECT_EQ(PlugInfoTexts().size(), 1u) << "the page hears of it only at its next load";
    EXPECT_EQ(TrackNameAtLoad(), "S\xC3\xA4ngerin \\\"Alt\\\" \xE2\x80\x94 2");

    EXPECT_EQ(NameTrack("Bass"), AAX_SUCCESS);
    EXPECT_EQ(TrackNameAtLoad(), "Bass");

    // A notification without a string, or of another type, leaves the name.
    const RecordingAaxString other("Other");
    EXPECT_EQ(Notify(AAX_eNotificationEvent_TrackNameChanged, nullptr), AAX_SUCCESS);
    EXPECT_EQ(Notify(AAX_FourCC("AXtu"), &other), AAX_SUCCESS);
    EXPECT_EQ(TrackNameAtLoad(), "Bass");
    EXPECT_EQ(NameTrack(""), AAX_SUCCESS);
    EXPECT_EQ(TrackNameAtLoad(), "");
}

// As a VST3 host's name with a lone surrogate: the name is kept as valid
// UTF-8, each byte that begins no well-formed sequence as U+FFFD.
TEST_F(AaxTrackName, ANameThatIsNotUtf8IsKeptWithReplacementCharacters)
{
    const std::string kReplacement = "\xEF\xBF\xBD";
    const struct {
        const char* label;
        std::string name;
        std::string kept;
    } rows[] = {
        {"stray bytes", "bad \xFF\xFE name", "bad " + kReplacement + kReplacement + " name"},
        {"cut sequence", "A\xE2\x82", "A" + kReplacement + kReplacement},
        {"overlong", "\xC0\xAF", kReplacement + kReplacement},
        {"surrogate", "\xED\xA0\x80!", kReplacement + kReplacement + kReplacement + "!"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"valid, four bytes", "B\xF0\x9F\x8E\xB8", "B\xF0\x9F\x8E\xB8"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(NameTrack(row.name), AAX_SUCCESS) << row.label;
        EXPECT_EQ(plugin->GetTrackName(), row.kept) << row.label;
        EXPECT_EQ(TrackNameAtLoad(), row.kept) << row.label;
    }
}

} // namespace
