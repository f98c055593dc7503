// What the reliability tests share: the filters made through their shipped modules, a watchdog
// that ends a hung test, run lengths taken from the environment (the long runs of
// scripts/reliability.sh use the same programs), and a census of the process's GDI objects.
// Their sink is the harness's CTestSink, told to check each sample and keep none.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <cstdint>
#include <memory>
#include <string>
#include "com_ptr.h"
#include "harness.h"

class LoadedModule;

namespace kftest {

// A positive whole number from the environment variable `name`, else `fallback`.
int EnvCount(const char* name, int fallback);

// One line of figures on standard output, "figures: <text>", which scripts/reliability.sh
// collects into its table.
void ReportFigures(const std::string& text);

// Ends the process with a message when it is not disarmed within the time: a deadlock fails
// the test run instead of hanging it.
class Watchdog {
public:
    Watchdog(const char* what, DWORD timeoutMs);
    ~Watchdog();  // disarms
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI Watch(void* self);
    std::string m_what;
    DWORD m_timeoutMs;
    HANDLE m_disarmed = nullptr;
    HANDLE m_thread = nullptr;
};

// A shipped module (korvane.ax or flip.ax from the program's folder), loaded for as long as
// the object lives. CreateFilter goes through DllGetClassObject and the class factory, as a
// host does.
class FilterModule {
public:
    FilterModule(const wchar_t* file, REFCLSID filterClass);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    bool Loaded() const;
    HRESULT CreateFilter(kf::ComPtr<IBaseFilter>& out) const;
    // DllCanUnloadNow: S_OK once none of the module's objects, factories or locks is left.
    HRESULT CanUnloadNow() const;
    const wchar_t* File() const { return m_file; }

private:
    const wchar_t* m_file;
    CLSID m_class;
    std::unique_ptr<LoadedModule> m_module;
};

// The modules of the tests, loaded once per program.
const FilterModule& StampModule();
const FilterModule& FlipModule();

// A 64-bit digest of a buffer; equal buffers give equal digests, and a single changed byte
// changes it.
uint64_t Digest(const uint8_t* data, size_t size);

// Live GDI objects of this process: GetGuiResources where the system implements it, else a
// count of the handle values GDI answers for (Wine).
long GdiObjectCount();

// A deterministic xorshift generator: each thread keeps its own.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

private:
    uint64_t m_state;
};

}  // namespace kftest
