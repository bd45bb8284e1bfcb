#pragma once

// Loading a VST3 module: dlopen and ModuleEntry (LoadLibraryW and InitDll on
// Windows), factory; the reverse on exit.

#include "platform/vst3/abi/Vst3.h"

#include <memory>
#include <string>
#include <vector>

namespace tavrel::host {

struct ClassEntry {
    int index = 0;
    vst3::Uid cid{};
    std::string category;
    std::string name;
    // From PClassInfo2 when the factory offers it.
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    vst3::uint32 classFlags = 0;
};

// Maps "X.vst3" to "X.vst3/Contents/<machine>-linux/X.so" (on Windows
// "X.vst3/Contents/x86_64-win/X.vst3", where '\\' separates as '/' does); any
// other path is returned unchanged.
std::string ResolveModulePath(const std::string& path);

class Module {
public:
    // Throws HostError with the dlerror text or the missing piece.
    static std::shared_ptr<Module> Load(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    vst3::IPluginFactory* Factory() const { return factory.get(); }
    const vst3::PFactoryInfo& FactoryInfo() const { return factoryInfo; }
    const std::vector<ClassEntry>& Classes() const { return classes; }
    const std::string& LibraryPath() const { return libraryPath; }
    void* Handle() const { return handle; }
    // An exported symbol of the module, or null.
    void* Symbol(const char* name) const;

private:
    Module() = default;

    std::string libraryPath;
    void* handle = nullptr;
    bool entered = false;
    vst3::Ref<vst3::IPluginFactory> factory;
    vst3::PFactoryInfo factoryInfo{};
    std::vector<ClassEntry> classes;
};

} // namespace tavrel::host
