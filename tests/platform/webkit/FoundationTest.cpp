// JSON serialisation of script-message bodies as Foundation writes it, and the
// object runtime's class registry.

#include "platform/webkit/Foundation.h"
#include "platform/webkit/ObjectRuntime.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tavrel::webkit::DataWithJSONObject;
using tavrel::webkit::FoundationObject;
using tavrel::webkit::kNSJSONWritingPrettyPrinted;

// Keys come out sorted, slashes are escaped as \/, arrays and objects are broken over lines with
// two-space indents, keys and values are separated by " : ", and an empty object stays {}.
TEST(FoundationJson, PrettyPrintsObjectsAndArraysTheWayFoundationDoes)
{
    const auto body = FoundationObject::parse(R"({"value":0.25,"msg":"SPVFUI","list":[1,true,null,"a/b"],"o":{}})");
    const auto text = DataWithJSONObject(body, kNSJSONWritingPrettyPrinted);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n"
                     "  \"list\" : [\n"
                     "    1,\n"
                     "    true,\n"
                     "    null,\n"
                     "    \"a\\/b\"\n"
                     "  ],\n"
                     "  \"msg\" : \"SPVFUI\",\n"
                     "  \"o\" : {},\n"
                     "  \"value\" : 0.25\n"
                     "}");
    // The page protocol's parser reads it back to the same values.
    EXPECT_EQ(FoundationObject::parse(*text), body);
    // Flags 0 writes the same sorted, escaped text with no whitespace at all.
    EXPECT_EQ(DataWithJSONObject(body, 0), R"({"list":[1,true,null,"a\/b"],"msg":"SPVFUI","o":{},"value":0.25})");
}

TEST(FoundationJson, OnlyAnArrayOrDictionaryOfFiniteNumbersIsAValidJsonObject)
{
    // Only an array or dictionary is accepted at the top level, and no NaN or infinity anywhere
    // inside it, whether in an array or as a dictionary value.
    const FoundationObject nan = std::numeric_limits<double>::quiet_NaN();
    const FoundationObject invalid[] = {
        FoundationObject("text"),
        FoundationObject(3),
        FoundationObject(nullptr),
        FoundationObject(FoundationObject::value_t::discarded), // nil
        FoundationObject::array({1, nan}),
        FoundationObject{{"value", std::numeric_limits<double>::infinity()}},
    };
    // Each invalid object yields no text; dump() names the failing case in the message.
    for (const auto& object : invalid)
        EXPECT_FALSE(DataWithJSONObject(object, kNSJSONWritingPrettyPrinted)) << object.dump();
    // An empty array is valid and prints as [] even when pretty-printed.
    EXPECT_EQ(DataWithJSONObject(FoundationObject::array(), kNSJSONWritingPrettyPrinted), "[]");
}

TEST(ObjectRuntime, ANameIsRegisteredOnceAndTheFirstRegistrationStays)
{
    tavrel::webkit::RegisterClass({"TavrelTestClass_v1", "NSObject", {"P"}, {"a"}});
    // Same name again with another superclass and no members: this second call changes nothing.
    tavrel::webkit::RegisterClass({"TavrelTestClass_v1", "NSView", {}, {}});
    const auto* info = tavrel::webkit::LookUpClass("TavrelTestClass_v1");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->superclass, "NSObject");
    EXPECT_EQ(tavrel::webkit::LookUpClass("NoSuchClass"), nullptr);
}

} // namespace
