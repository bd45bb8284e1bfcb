/*
 * Loads a plug-in module and exposes its factory and class list: a bundle directory is first
 * mapped to the library inside it, the library is opened with the platform loader, its entry
 * function and GetPluginFactory are found and called, and each class the factory describes is
 * copied into a ClassEntry. The Module is held by a shared_ptr before any step that can throw, so
 * a failure partway unwinds through the destructor, which releases the factory, calls the exit
 * function only if entry succeeded, and then closes the library.
 */
#include "tools/host/Module.h"

#include "tools/host/HostError.h"

#include <sys/stat.h>

#include <cstring>

#if defined(_WIN32)
#include "platform/framework/UserFiles.h"

#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/utsname.h>
#endif

namespace tavrel::host {

using namespace vst3;

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a bundle counts as a directory.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

#if defined(_WIN32)

// The system's own words for the last failure.
std::string LastErrorText()
{
    // Read before any other call can overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When FormatMessageW fails, text stays null and the numeric code is used instead.
    std::string message = text != nullptr ? framework::Utf8FromWide(text) : std::string();
    ::LocalFree(text);
    // System messages end with a line break, trimmed so the text fits inside a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

void* OpenLibrary(const std::string& path, std::string& error)
{
    HMODULE handle = ::LoadLibraryW(framework::WideFromUtf8(path).c_str());
    if (handle == nullptr)
        error = LastErrorText();
    return reinterpret_cast<void*>(handle);
}

void* FindSymbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }

// Windows modules: InitDll and ExitDll are optional.
constexpr const char* kEnterName = "InitDll";
constexpr const char* kExitName = "ExitDll";
constexpr bool kEntryRequired = false;
// The Windows entry takes no argument, so the handle is ignored.
bool Enter(void* entry, void*) { return reinterpret_cast<InitDllProc>(entry)(); }
bool Leave(void* exit) { return reinterpret_cast<ExitDllProc>(exit)(); }

#else

void* OpenLibrary(const std::string& path, std::string& error)
{
    ::dlerror();
    // RTLD_NOW resolves every symbol while loading, so an unresolved one fails here with a dlerror
    // text; RTLD_LOCAL keeps the module's symbols out of lookups made for other libraries.
    void* handle = ::dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why ? why : "unknown dlopen error";
    }
    return handle;
}

void* FindSymbol(void* handle, const char* name) { return ::dlsym(handle, name); }

void CloseLibrary(void* handle) { ::dlclose(handle); }

// Linux modules: ModuleEntry and ModuleExit are required.
constexpr const char* kEnterName = "ModuleEntry";
constexpr const char* kExitName = "ModuleExit";
constexpr bool kEntryRequired = true;
// The Linux entry receives the library handle.
bool Enter(void* entry, void* handle) { return reinterpret_cast<ModuleEntryProc>(entry)(handle); }
bool Leave(void* exit) { return reinterpret_cast<ModuleExitProc>(exit)(); }

#endif

// The info fields are fixed arrays that may be full with no terminator, so at most capacity
// characters are read.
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
#if defined(_WIN32)
    const char* separators = "/\\";
#else
    const char* separators = "/";
#endif
    std::string bundle = path;
    // Trailing separators are dropped but never the last character, so "/" stays "/".
    while (bundle.size() > 1 && std::strchr(separators, bundle.back()) != nullptr)
        bundle.pop_back();
    // A plain file or a missing path is returned exactly as given, trailing separators included.
    if (!IsDirectory(bundle))
        return path;
    const auto slash = bundle.find_last_of(separators);
    std::string stem = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    // Example: "/p/Foo.vst3/" gives bundle "/p/Foo.vst3" and stem "Foo"; a name that is only
    // ".vst3", or lacks that suffix, is kept whole.
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".vst3") == 0)
        stem.resize(stem.size() - 5);
#if defined(_WIN32)
    // The inner path in the separator the bundle's path is written with.
    const std::string sep(1, slash != std::string::npos ? bundle[slash] : '/');
    return bundle + sep + "Contents" + sep + "x86_64-win" + sep + stem + ".vst3";
#else
    struct utsname un {};
    // If uname fails, "x86_64" is assumed; on a 64-bit ARM Linux machine the same bundle yields an
    // "aarch64-linux" folder.
    std::string machine = ::uname(&un) == 0 ? un.machine : "x86_64";
    return bundle + "/Contents/" + machine + "-linux/" + stem + ".so";
#endif
}

std::shared_ptr<Module> Module::Load(const std::string& path)
{
    // The given path is checked before mapping, so a missing bundle and a bundle without a library
    // get different messages.
    if (!Exists(path))
        throw HostError("plug-in not found: " + path);
    std::shared_ptr<Module> m(new Module());
    m->libraryPath = ResolveModulePath(path);
    if (!Exists(m->libraryPath))
        throw HostError("bundle " + path + " has no module at " + m->libraryPath);

    std::string error;
    m->handle = OpenLibrary(m->libraryPath, error);
    if (m->handle == nullptr)
        throw HostError("cannot load " + m->libraryPath + ": " + error);
    void* entry = FindSymbol(m->handle, kEnterName);
    void* exit = FindSymbol(m->handle, kExitName);
    auto getFactory = reinterpret_cast<GetFactoryProc>(FindSymbol(m->handle, "GetPluginFactory"));
    // The message names the first missing export in the order GetPluginFactory, entry, exit; on
    // Windows only GetPluginFactory can be missing here.
    if ((kEntryRequired && (entry == nullptr || exit == nullptr)) || getFactory == nullptr)
        throw HostError(m->libraryPath + " is not a VST3 module: it lacks " +
                        std::string(getFactory == nullptr ? "GetPluginFactory"
                                    : entry == nullptr    ? kEnterName
                                                          : kExitName));
    // A failed entry throws with entered still false, so the destructor closes the library without
    // calling the exit function.
    if (entry != nullptr && !Enter(entry, m->handle))
        throw HostError(m->libraryPath + ": " + kEnterName + " failed");
    m->entered = entry != nullptr;

    m->factory = Ref<IPluginFactory>::Adopt(getFactory());
    if (!m->factory)
        throw HostError(m->libraryPath + ": GetPluginFactory returned no factory");
    if (m->factory->getFactoryInfo(&m->factoryInfo) != kResultOk)
        throw HostError(m->libraryPath + ": getFactoryInfo failed");

    auto factory2 = QueryInterface<IPluginFactory2>(m->factory.get());
    const int32 count = m->factory->countClasses();
    // A class whose getClassInfo fails is skipped, so index keeps the factory's own numbering and
    // may have gaps.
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
        // The extended fields stay empty and classFlags 0 when the factory lacks IPluginFactory2
        // or this call fails.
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

// Null when no library is loaded.
void* Module::Symbol(const char* name) const { return handle != nullptr ? FindSymbol(handle, name) : nullptr; }

Module::~Module()
{
    // Released first, while the library holding the factory's code is still loaded.
    factory.reset();
    if (handle != nullptr) {
        if (entered) {
            // The exit function is looked up again rather than kept from Load.
            if (void* exit = FindSymbol(handle, kExitName))
                Leave(exit);
        }
        CloseLibrary(handle);
    }
}

} // namespace tavrel::host
