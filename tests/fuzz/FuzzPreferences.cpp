// The preferences file: whatever it holds, reading it gives a mode without
// crashing or undefined behaviour, and a mode written is read back.

#include "plugin/TavrelBorvikRv3.h"
#include "platform/framework/PerUserFolder.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>
#include <string>

using tavrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrel::fuzz::UsePrivateConfigHome();
    static const std::string path = [] {
        TavrelBorvikRv3::LoadPreferences(); // creates the folder
        return tavrel::framework::PerUserFolder("TavrelBorvikRv3") + "/preferences.json";
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr, "the preferences file can be written");
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int mode = TavrelBorvikRv3::LoadPreferences();

    static TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    plugin.SavePreferences(mode);
    Check(TavrelBorvikRv3::LoadPreferences() == mode, "a mode written is read back");
    return 0;
}
