#include "tools/host/Module.h"

#include "tools/host/HostError.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace tavrel::host {

using namespace vst3;

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string FixedString(const char* s, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && s[n] != '\0')
        ++n;
    return std::string(s, n);
}

} // namespace

std::string ResolveModulePath(const std::string& path)
{
    std::string bundle = path;
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    if (!IsDirectory(bundle))
        return path;
    const auto slash = bundle.find_last_of('/');
    std::string stem = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".vst3") == 0)
        stem.resize(stem.size() - 5);
    struct utsname un {};
    std::string machine = ::uname(&un) == 0 ? un.machine : "x86_64";
    return bundle + "/Contents/" + machine + "-linux/" + stem + ".so";
}

std::shared_ptr<Module> Module::Load(const std::string& path)
{
    if (!Exists(path))
        throw HostError("plug-in not found: " + path);
    std::shared_ptr<Module> m(new Module());
    m->libraryPath = ResolveModulePath(path);
    if (!Exists(m->libraryPath))
        throw HostError("bundle " + path + " has no module at " + m->libraryPath);

    ::dlerror();
    m->handle = ::dlopen(m->libraryPath.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (m->handle == nullptr) {
        const char* why = ::dlerror();
        throw HostError("cannot load " + m->libraryPath + ": " + (why ? why : "unknown dlopen error"));
    }
    auto entry = reinterpret_cast<ModuleEntryProc>(::dlsym(m->handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitProc>(::dlsym(m->handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(::dlsym(m->handle, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
        throw HostError(m->libraryPath + " is not a VST3 module: it lacks "
                        + std::string(entry == nullptr ? "ModuleEntry" : exit == nullptr ? "ModuleExit" : "GetPluginFactory"));
    if (!entry(m->handle))
        throw HostError(m->libraryPath + ": ModuleEntry failed");
    m->entered = true;

    m->factory = Ref<IPluginFactory>::Adopt(getFactory());
    if (!m->factory)
        throw HostError(m->libraryPath + ": GetPluginFactory returned no factory");
    if (m->factory->getFactoryInfo(&m->factoryInfo) != kResultOk)
        throw HostError(m->libraryPath + ": getFactoryInfo failed");

    auto factory2 = QueryInterface<IPluginFactory2>(m->factory.get());
    const int32 count = m->factory->countClasses();
    for (int32 i = 0; i < count; ++i) {
        PClassInfo info{};
        if (m->factory->getClassInfo(i, &info) != kResultOk)
            continue;
        ClassEntry e;
        e.index = i;
        e.cid = UidFromBytes(info.cid);
        e.category = FixedString(info.category, sizeof info.category);
        e.name = FixedString(info.name, sizeof info.name);
        PClassInfo2 info2{};
        if (factory2 && factory2->getClassInfo2(i, &info2) == kResultOk) {
            e.subCategories = FixedString(info2.subCategories, sizeof info2.subCategories);
            e.vendor = FixedString(info2.vendor, sizeof info2.vendor);
            e.version = FixedString(info2.version, sizeof info2.version);
            e.sdkVersion = FixedString(info2.sdkVersion, sizeof info2.sdkVersion);
            e.classFlags = info2.classFlags;
        }
        m->classes.push_back(std::move(e));
    }
    return m;
}

Module::~Module()
{
    factory.reset();
    if (handle != nullptr) {
        if (entered) {
            if (auto exit = reinterpret_cast<ModuleExitProc>(::dlsym(handle, "ModuleExit")))
                exit();
        }
        ::dlclose(handle);
    }
}

} // namespace tavrel::host
