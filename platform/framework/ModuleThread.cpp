#include "platform/framework/ModuleThread.h"

#include <new>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tavrel::framework {

#if defined(_WIN32)

namespace {

struct Launch {
    ModuleThread::Body body;
    void* context;
    HMODULE module; // the thread's own reference to the module
};

// Names the thread where the system can (Windows 10 1607 and later): looked
// up, not imported, so that older systems still load the module.
void NameThread(HANDLE thread, const char* name)
{
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set == nullptr)
        return;
    wchar_t wide[16] = {};
    for (int i = 0; i < 15 && name[i] != '\0'; ++i)
        wide[i] = static_cast<unsigned char>(name[i]);
    set(thread, wide);
}

DWORD WINAPI ThreadMain(void* param)
{
    const Launch launch = *static_cast<Launch*>(param);
    delete static_cast<Launch*>(param);
    launch.body(launch.context);
    // Drops the reference and ends the thread in one call that never returns
    // here: if the host has freed the module meanwhile, it is unmapped now,
    // with no instruction of it left to run on this thread.
    FreeLibraryAndExitThread(launch.module, 0);
}

} // namespace

ModuleThread::ModuleThread(ModuleThread&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

ModuleThread& ModuleThread::operator=(ModuleThread&& other) noexcept
{
    if (this != &other) {
        Detach();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

bool ModuleThread::Start(const char* name, Body body, void* context)
{
    if (handle != nullptr)
        return false;
    // The reference is taken here, before the thread exists, so that no
    // moment of the thread's life runs unprotected.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadMain), &module))
        return false;
    auto* launch = new (std::nothrow) Launch{body, context, module};
    if (launch != nullptr)
        handle = CreateThread(nullptr, 0, ThreadMain, launch, 0, nullptr);
    if (handle == nullptr) {
        delete launch;
        FreeLibrary(module); // never the last: the host that called in holds one
        return false;
    }
    NameThread(handle, name); // named once Start returns
    return true;
}

bool ModuleThread::Joinable() const { return handle != nullptr; }

void ModuleThread::Join()
{
    if (handle == nullptr)
        return;
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(std::exchange(handle, nullptr));
}

void ModuleThread::Detach()
{
    if (handle != nullptr)
        CloseHandle(std::exchange(handle, nullptr));
}

#else

namespace {

struct Launch {
    ModuleThread::Body body;
    void* context;
    const char* name;
};

void* ThreadMain(void* param)
{
    const Launch launch = *static_cast<Launch*>(param);
    delete static_cast<Launch*>(param);
#if defined(__linux__)
    pthread_setname_np(pthread_self(), launch.name);
#endif
    launch.body(launch.context);
    return nullptr;
}

} // namespace

ModuleThread::ModuleThread(ModuleThread&& other) noexcept
    : thread(other.thread),
      started(std::exchange(other.started, false))
{
}

ModuleThread& ModuleThread::operator=(ModuleThread&& other) noexcept
{
    if (this != &other) {
        Detach();
        thread = other.thread;
        started = std::exchange(other.started, false);
    }
    return *this;
}

bool ModuleThread::Start(const char* name, Body body, void* context)
{
    if (started)
        return false;
    auto* launch = new (std::nothrow) Launch{body, context, name};
    if (launch == nullptr)
        return false;
    if (pthread_create(&thread, nullptr, ThreadMain, launch) != 0) {
        delete launch;
        return false;
    }
    started = true;
    return true;
}

bool ModuleThread::Joinable() const { return started; }

void ModuleThread::Join()
{
    if (started) {
        pthread_join(thread, nullptr);
        started = false;
    }
}

void ModuleThread::Detach()
{
    if (started) {
        pthread_detach(thread);
        started = false;
    }
}

#endif

} // namespace tavrel::framework
