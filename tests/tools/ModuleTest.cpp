// The offline host's module loading: a bundle however its path is written.
// Built for Linux and for Windows (under Wine), where '\' separates as '/' does.

#include "tools/host/HostError.h"
#include "tools/host/Module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrel::host {
namespace {

const std::string kBundle = TAVREL_TEST_BUNDLE;

TEST(ModulePath, BundleResolvesWhicheverSeparatorItIsWrittenWith)
{
    const std::string resolved = ResolveModulePath(kBundle);
    ASSERT_NE(resolved, kBundle);
    struct Case {
        std::string path, resolved;
    };
    std::vector<Case> cases = {{kBundle, resolved}, {kBundle + "/", resolved}};
#if defined(_WIN32)
    // Under Wine the Unix root is drive Z:.
    const auto backslashed = [](std::string path) {
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        return "Z:" + path;
    };
    cases.push_back({backslashed(kBundle), backslashed(resolved)});
    cases.push_back({backslashed(kBundle) + "\\", backslashed(resolved)});
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveModulePath(c.path), c.resolved);
        try {
            EXPECT_FALSE(Module::Load(c.path)->Classes().empty()) << c.path;
        } catch (const HostError& e) {
            ADD_FAILURE() << c.path << ": " << e.what();
        }
    }
}

} // namespace
} // namespace tavrel::host
