/*
 * Checks the base64 page text embedded in the binary, and DecodeEditorPage, which turns that text
 * into a buffer the web view takes as a zero-terminated string. The first two tests compare the
 * embedded text with the built HTML file. The table test pins the decoding rules on small texts.
 * The last two cut or strip the real text to check where decoding stops, and that the buffer still
 * ends in a zero byte.
 */
#include "editor/EditorPage.h"
#include "editor/page/EditorPageBase64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads every byte in binary mode; a file that cannot be opened gives an empty vector, which
    // the caller treats as a failure.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EditorPage, EmbeddedTextIsOneLineOfStandardBase64)
{
    const std::size_t length = std::strlen(EditorPageBase64);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length % 4, 0u);
    const auto isAlphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    // firstOutside is the first character not in the standard alphabet, or the end when there is
    // none.
    const char* firstOutside = std::find_if_not(EditorPageBase64, EditorPageBase64 + length, isAlphabet);
    // Only padding may follow the alphabet characters, and only at the end.
    EXPECT_LE(EditorPageBase64 + length - firstOutside, 2);
    EXPECT_TRUE(std::all_of(firstOutside, EditorPageBase64 + length, [](char c) { return c == '='; }));
}

TEST(EditorPage, DecodesToTheBuiltDocumentFollowedByZeroBytes)
{
    const std::vector<char> document = ReadFile(TAVREL_PAGE_HTML);
    ASSERT_FALSE(document.empty()) << "cannot read " << TAVREL_PAGE_HTML;

    const std::vector<char> page = DecodeEditorPage(EditorPageBase64);

    // Three quarters of the text; one byte more when the document's length is
    // a multiple of three and the text therefore has no padding.
    const std::size_t length = std::strlen(EditorPageBase64);
    // The text ends in '=' exactly when the document's length is not a multiple of three.
    const bool padded = EditorPageBase64[length - 1] == '=';
    ASSERT_EQ(padded, document.size() % 3 != 0);
    // A 3-byte document gives 4 characters and a buffer of 3 + 1 = 4. A 4-byte document gives 8
    // characters with padding and a buffer of 6, the last 2 of them zero.
    ASSERT_EQ(page.size(), length * 3 / 4 + (padded ? 0 : 1));
    ASSERT_GT(page.size(), document.size());
    EXPECT_TRUE(std::equal(document.begin(), document.end(), page.begin()));
    EXPECT_TRUE(std::all_of(page.begin() + static_cast<std::ptrdiff_t>(document.size()), page.end(),
                            [](char c) { return c == '\0'; }));

    // Stops at the first zero byte, so its size equals the document's only if the document itself
    // holds no zero byte.
    const std::string text(page.data()); // the text the web view receives
    EXPECT_EQ(text.size(), document.size());
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_TRUE(text.ends_with("</html>\n"));
}

struct DecodeCase {
    const char* label;
    const char* text;
    std::string decoded; // the bytes before the first zero byte
    std::size_t bufferSize;
};

TEST(EditorPage, DecodesByTheStoredTextRules)
{
    // Buffer size is the text length times 3 / 4, rounded down, plus one when the last character
    // is not '='. TWFu\nTWFu has 9 characters and gives 6 + 1 = 7, though only "Man" before the
    // line break is decoded.
    const DecodeCase cases[] = {
        {"padded, two", "TWE=", "Ma", 3},
        {"padded, one", "TQ==", "M", 3},
        {"whole groups without padding keep a terminating zero", "TWFu", "Man", 4},
        {"unpadded text of odd length", "TWFuTQ", "ManM", 5},
        {"a line break ends the text", "TWFu\nTWFu", "Man", 7},
        {"URL-safe characters are outside the alphabet", "TW-u", "M", 4},
        {"empty text", "", "", 1},
        {"padding that is not at the end stops decoding", "TQ==TWFu", "M", 7},
    };
    for (const auto& c : cases) {
        const std::vector<char> page = DecodeEditorPage(c.text);
        EXPECT_EQ(page.size(), c.bufferSize) << c.label;
        ASSERT_FALSE(page.empty()) << c.label;
        EXPECT_EQ(page.back(), '\0') << c.label;
        EXPECT_EQ(std::string(page.data()), c.decoded) << c.label;
    }
    EXPECT_EQ(DecodeEditorPage(nullptr), std::vector<char>(1, '\0'));
}

TEST(EditorPage, LineBreakInTheMiddleEndsThePageThere)
{
    const std::string whole(EditorPageBase64);
    // About half the text, and always a multiple of 4.
    const std::size_t cut = (whole.size() / 8) * 4; // on a group boundary
    const std::string text = whole.substr(0, cut) + '\n' + whole.substr(cut);

    const std::vector<char> page = DecodeEditorPage(text.c_str());
    const std::vector<char> decoded = DecodeEditorPage(EditorPageBase64);

    // Each 4-character group before the cut yields 3 bytes; strlen equal to kept shows that
    // nothing after the line break was decoded.
    const std::size_t kept = cut / 4 * 3;
    EXPECT_EQ(std::strlen(page.data()), kept);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(kept), decoded.begin()));
    EXPECT_EQ(page.back(), '\0');
}

TEST(EditorPage, UnpaddedPageTextStillEndsInAZeroByte)
{
    // A page whose length is a multiple of three has no padding and decodes
    // to exactly three quarters of its text.
    std::string text(EditorPageBase64);
    // Stripping the padding and then dropping the incomplete last group leaves whole groups only;
    // a text ending in "==" loses the two characters before them as well.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    text.resize(text.size() / 4 * 4);

    const std::vector<char> page = DecodeEditorPage(text.c_str());
    // Without padding, the buffer is one byte longer than the decoded data, which leaves room for
    // the zero.
    EXPECT_EQ(page.size(), text.size() * 3 / 4 + 1);
    EXPECT_EQ(page.back(), '\0');
    EXPECT_EQ(std::strlen(page.data()), text.size() * 3 / 4);
}

} // namespace
