// The reliability tests' shared pieces: see reliability_support.h.
#include "reliability_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "flip_settings.h"
#include "module_support.h"
#include "stamp_settings.h"

namespace kftest {

// Accepts only a whole decimal number above zero: "250" gives 250, while "0", "-5", "12x" and an
// unset or empty variable give the fallback.
int EnvCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value > 0 && value <= 0x7fffffff) ? static_cast<int>(value) : fallback;
}

void ReportFigures(const std::string& text) {
    std::printf("figures: %s\n", text.c_str());
    // Flushed at once, because a watchdog that ends the process would otherwise lose buffered
    // lines.
    std::fflush(stdout);
}

// ---- Watchdog

Watchdog::Watchdog(const char* what, DWORD timeoutMs) : m_what(what), m_timeoutMs(timeoutMs) {
    // Manual-reset, so once set it stays set, even if the thread begins its wait only afterwards.
    m_disarmed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_disarmed) m_thread = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
    if (!m_thread) {
        std::fprintf(stderr, "watchdog: cannot start for %s\n", what);
        std::fflush(stderr);
        // A test must not run unguarded, so the process ends here with status 4; a timeout ends it
        // with 3.
        TerminateProcess(GetCurrentProcess(), 4);
    }
}

Watchdog::~Watchdog() {
    SetEvent(m_disarmed);
    // The thread reads this object's members, so it must have ended before they are destroyed and
    // the handles closed.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_disarmed);
}

DWORD WINAPI Watchdog::Watch(void* self) {
    auto* dog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(dog->m_disarmed, dog->m_timeoutMs) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "watchdog: %s did not finish within %lu ms (deadlock?); ending the test\n",
                     dog->m_what.c_str(), static_cast<unsigned long>(dog->m_timeoutMs));
        // TerminateProcess does not flush the C streams, so both are flushed first.
        std::fflush(stderr);
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
}

// ---- Modules

FilterModule::FilterModule(const wchar_t* file, REFCLSID filterClass)
    : m_file(file), m_class(filterClass), m_module(std::make_unique<LoadedModule>(ProgramFolder() + file)) {}

// Defined here because destroying the unique_ptr needs the complete LoadedModule type.
FilterModule::~FilterModule() = default;

bool FilterModule::Loaded() const { return m_module->Loaded(); }

HRESULT FilterModule::CreateFilter(kf::ComPtr<IBaseFilter>& out) const {
    // Emptied first, so a failure to get the class factory does not leave an earlier filter in
    // out.
    out.Reset();
    kf::ComPtr<IClassFactory> factory;
    KF_RETURN_IF_FAILED(m_module->GetClassObject(m_class, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())));
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out.Put()));
}

HRESULT FilterModule::CanUnloadNow() const { return m_module->CanUnloadNow(); }

const FilterModule& StampModule() {
    // Loaded on the first call and shared by all later callers until the process exits.
    static const FilterModule module(L"korvane.ax", CLSID_StampFilter);
    return module;
}
const FilterModule& FlipModule() {
    static const FilterModule module(L"flip.ax", CLSID_FlipFilter);
    return module;
}

// ---- Digest and GDI census

uint64_t Digest(const uint8_t* data, size_t size) {
    // The size is part of the seed, so data of different lengths starts from different values.
    uint64_t h = 0xcbf29ce484222325ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * 0x100000001b3ull;
        // Multiplication carries only upwards; this shift brings high bits back down. For 20 bytes
        // the loop runs twice and the last four bytes go through the one below.
        h ^= h >> 29;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h ^ (h >> 32);
}

long GdiObjectCount() {
    // Cleared first, so that an error left by an earlier call is not taken for this one's.
    SetLastError(ERROR_SUCCESS);
    const DWORD reported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (reported != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return static_cast<long>(reported);
    // The system does not count: GDI answers for its live objects by the low word of their
    // handles, so ask it about every such value.
    long live = 0;
    // Starts at 1 because 0 is the null handle.
    for (ULONG_PTR value = 1; value <= 0xffff; ++value) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(value)) != 0) ++live;
    }
    return live;
}

}  // namespace kftest
