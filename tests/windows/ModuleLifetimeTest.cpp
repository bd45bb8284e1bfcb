// The threads the Windows module shares among its instances, against the ways
// hosts end a module: ExitDll and FreeLibrary, a bare FreeLibrary, and a
// FreeLibrary with an instance still alive and no ExitDll. The last may not
// hang the host (the module's teardown runs under the loader lock, where no
// thread can finish exiting) nor leave a thread running in unmapped code: the
// module's threads keep it loaded for as long as they run.

#include "platform/framework/UserFiles.h"
#include "platform/vst3/abi/Vst3.h"
#include "tests/support/Vst3NewInstance.h"
#include "tools/host/Module.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tavrel::vst3;
using namespace std::chrono_literals;

namespace {

// The names of this process's threads ("" for a thread without one; all ""
// on a system without thread names). The toolchain's headers lack the call.
std::vector<std::wstring> ThreadNames()
{
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto getDescription = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    std::vector<std::wstring> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return names;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        std::wstring name;
        if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
            wchar_t* text = nullptr;
            if (getDescription != nullptr && SUCCEEDED(getDescription(thread, &text)) && text != nullptr) {
                name = text;
                LocalFree(text);
            }
            CloseHandle(thread);
        }
        names.push_back(name);
    }
    CloseHandle(snapshot);
    return names;
}

int ThreadCount() { return static_cast<int>(ThreadNames().size()); }

// The module's own threads, by the names it gives them.
std::vector<std::wstring> ModuleThreads()
{
    std::vector<std::wstring> ours;
    for (const std::wstring& name : ThreadNames())
        if (name.rfind(L"tavrel-", 0) == 0)
            ours.push_back(name);
    std::sort(ours.begin(), ours.end());
    return ours;
}

// Ends the process, failing, should a call it guards not return in time: a
// host hung in FreeLibrary fails the test instead of hanging it. It ends the
// process with TerminateProcess, which needs no lock a hung unload may hold.
class Watchdog {
public:
    Watchdog()
        : thread([this] {
              std::unique_lock lock(mutex);
              while (!done) {
                  if (what == nullptr) {
                      changed.wait(lock);
                  } else if (!changed.wait_until(lock, deadline, [&] { return done || what == nullptr; })) {
                      std::fprintf(stderr, "watchdog: %s did not return within 10 s\n", what);
                      std::fflush(stderr);
                      TerminateProcess(GetCurrentProcess(), 3);
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }

    template <class Call>
    void Guard(const char* name, Call call)
    {
        {
            std::lock_guard lock(mutex);
            what = name;
            deadline = std::chrono::steady_clock::now() + 10s;
        }
        changed.notify_all();
        call();
        {
            std::lock_guard lock(mutex);
            what = nullptr;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    const char* what = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool done = false;
    std::thread thread;
};

// The module as a host loads it: LoadLibraryW, InitDll, factory.
struct RawModule {
    RawModule()
    {
        handle = LoadLibraryW(
            tavrel::framework::WideFromUtf8(tavrel::host::ResolveModulePath(TAVREL_VST3_BUNDLE_PATH)).c_str());
        if (handle == nullptr)
            return;
        wchar_t name[MAX_PATH] = {};
        GetModuleFileNameW(handle, name, MAX_PATH);
        path = name;
        auto init = reinterpret_cast<InitDllProc>(Symbol("InitDll"));
        exit = reinterpret_cast<ExitDllProc>(Symbol("ExitDll"));
        auto getFactory = reinterpret_cast<GetFactoryProc>(Symbol("GetPluginFactory"));
        if (init == nullptr || exit == nullptr || getFactory == nullptr || !init())
            return;
        factory = getFactory();
    }

    void* Symbol(const char* name) const { return reinterpret_cast<void*>(GetProcAddress(handle, name)); }

    // An initialised instance, with its component interface.
    IComponent* NewInstance() { return tavrel::vst3::test::NewFirstClassInstance(*factory); }

    bool StillMapped() const { return GetModuleHandleW(path.c_str()) != nullptr; }

    HMODULE handle = nullptr;
    std::wstring path;
    ExitDllProc exit = nullptr;
    IPluginFactory* factory = nullptr;
};

class WindowsModuleLifetime : public ::testing::Test {
protected:
    Watchdog watchdog; // before the count: its thread is counted in both
    const int before = ThreadCount();
};

} // namespace

// However many instances, the module adds at most two threads; they end with
// the last instance, and the module really goes with the host's FreeLibrary,
// with or without ExitDll before it.
TEST_F(WindowsModuleLifetime, ModuleUnloadsWithItsThreadsGone)
{
    struct Case {
        const char* name;
        int instances;
        bool exitDll;
    };
    for (const Case& c : {Case{"load and unload only", 0, false}, Case{"instances released, ExitDll", 16, true},
                          Case{"instances released, no ExitDll", 16, false}}) {
        // Each case named in its messages: a SCOPED_TRACE would start a thread
        // of GoogleTest's own (its per-thread storage on Windows), miscounting.
        RawModule module;
        ASSERT_NE(module.factory, nullptr) << c.name;
        std::vector<IComponent*> instances;
        for (int i = 0; i < c.instances; ++i) {
            instances.push_back(module.NewInstance());
            ASSERT_NE(instances.back(), nullptr) << c.name;
        }
        if (c.instances > 0) {
            EXPECT_GT(ThreadCount(), before) << c.name;
            EXPECT_LE(ThreadCount(), before + 2) << c.name;
        }
        for (IComponent* instance : instances) {
            instance->terminate();
            instance->release();
        }
        EXPECT_EQ(ThreadCount(), before) << c.name;
        if (c.exitDll)
            watchdog.Guard("ExitDll", [&] { EXPECT_TRUE(module.exit()) << c.name; });
        module.factory->release();
        watchdog.Guard("FreeLibrary", [&] { FreeLibrary(module.handle); });
        EXPECT_FALSE(module.StillMapped()) << c.name;
        EXPECT_EQ(ThreadCount(), before) << c.name;
    }
}

// A host that frees the module while an instance lives and without ExitDll
// (a crashed scan, a host's bug): FreeLibrary returns at once, and the
// module's threads, which hold it, keep it mapped and keep running (serving
// the leaked instance) for the rest of the process, whose exit then goes
// through the module's teardown without a hang. Run in a process of its own:
// the module stays loaded.
TEST_F(WindowsModuleLifetime, FreeLibraryWithAnInstanceAliveLeavesTheThreadsHoldingTheModule)
{
    RawModule module;
    ASSERT_NE(module.factory, nullptr);
    IComponent* leaked = module.NewInstance();
    ASSERT_NE(leaked, nullptr);
    const int running = ThreadCount();
    EXPECT_EQ(running, before + 2);
    module.factory->release();
    watchdog.Guard("FreeLibrary", [&] { FreeLibrary(module.handle); });
    // A thread running in unmapped code would crash the process within a tick or two.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(module.StillMapped());
    EXPECT_EQ(ThreadCount(), running);
    EXPECT_EQ(ModuleThreads(), (std::vector<std::wstring>{L"tavrel-idle", L"tavrel-work"}));
}

// The thread that drops the module's last reference (the host has freed it,
// then the last client leaves) runs the module's teardown itself, inside
// FreeLibraryAndExitThread and under the loader lock: a teardown that waited
// for a thread (this very one) would never let the module go.
TEST_F(WindowsModuleLifetime, ThreadEndingAfterTheHostFreedTheModuleUnloadsIt)
{
    HMODULE module = LoadLibraryW(tavrel::framework::WideFromUtf8(TAVREL_SELF_ENDING_MODULE_PATH).c_str());
    ASSERT_NE(module, nullptr);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    auto start =
        reinterpret_cast<void (*)(HANDLE)>(reinterpret_cast<void*>(GetProcAddress(module, "StartSelfEndingClient")));
    ASSERT_NE(start, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    start(release);
    EXPECT_EQ(ModuleThreads(), std::vector<std::wstring>{L"tavrel-idle"});
    watchdog.Guard("FreeLibrary", [&] { FreeLibrary(module); });
    EXPECT_NE(GetModuleHandleW(path), nullptr) << "its thread holds the module";
    SetEvent(release);
    watchdog.Guard("the unloading by the module's own thread", [&] {
        while (GetModuleHandleW(path) != nullptr || ThreadCount() != before)
            Sleep(5);
    });
    CloseHandle(release);
}
