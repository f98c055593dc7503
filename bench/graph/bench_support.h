// What the Windows benchmark programs share: the real filter modules loaded from beside the
// program, a sink that takes every sample and keeps nothing (so that only the filters' work
// and the graph's delivery are measured), a steady clock, medians, and the result lines the
// benchmark command reads ("KFBENCH <key> <value>").
#pragma once
#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base_filter.h"
#include "com_ptr.h"
#include "critsec.h"
#include "harness.h"

namespace kfbench {

// The folder of the running program, with a trailing backslash.
std::wstring ProgramFolder();

// One filter module (korvane.ax, flip.ax) loaded with LoadLibrary from the program's folder;
// filters come from its DllGetClassObject. Every object made from it must be released before
// the module is.
class FilterModule {
public:
    explicit FilterModule(const wchar_t* fileName);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    HRESULT CreateFilter(REFCLSID clsid, kf::ComPtr<IBaseFilter>& out) const;

private:
    HMODULE m_module = nullptr;
};

class CNullSinkPin;

// A renderer that renders nothing: any type on its one input pin "Input", the system allocator offered upstream, every
// sample counted and dropped, no waiting for presentation times. An end of stream signals an event.
class CNullSink : public CBaseFilter {
public:
    static HRESULT Create(kf::ComPtr<CNullSink>& out);
    ~CNullSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    long SamplesReceived() const { return m_received.load(); }
    // Waits for the next end of stream; false after timeoutMs.
    bool WaitForEndOfStream(DWORD timeoutMs) const;

private:
    CNullSink();
    friend class CNullSinkPin;
    CCritSec m_filterLock;
    std::unique_ptr<CNullSinkPin> m_pin;
    std::atomic<long> m_received{0};
    HANDLE m_endOfStream = nullptr;  // auto-reset event, owned
};

// Microseconds from a fixed start, from the performance counter.
double NowMicroseconds();
double Median(std::vector<double> values);

// Per-call time of fn in microseconds: the median over `batches` runs of `perBatch` calls
// each, after one untimed warm-up batch.
template <typename Fn>
double MedianPerCall(int batches, int perBatch, Fn&& fn) {
    for (int i = 0; i < perBatch; ++i) fn();
    std::vector<double> means;
    for (int b = 0; b < batches; ++b) {
        const double start = NowMicroseconds();
        for (int i = 0; i < perBatch; ++i) fn();
        means.push_back((NowMicroseconds() - start) / perBatch);
    }
    return Median(std::move(means));
}

// Prints one result line for the benchmark command and a readable line beside it.
void Report(const std::string& key, double value, const char* unit);
// Prints a failure and gives the process's exit status for it.
int Fail(const char* what, HRESULT hr);
// "win32" or "win64": the key prefix of this build's results.
const char* Arch();
// Runs body in the multithreaded COM apartment (the graph's threads join it) and gives its
// status; every COM object must be gone when body returns.
int RunWithCom(int (*body)());

// A filter from module with its settings interface (IStampSettings, IFlipSettings) told the
// picture size and mode.
template <typename Settings>
HRESULT CreateConfigured(const FilterModule& module, REFCLSID clsid, LONG width, LONG height, LONG mode,
                         kf::ComPtr<IBaseFilter>& out) {
    KF_RETURN_IF_FAILED(module.CreateFilter(clsid, out));
    kf::ComPtr<Settings> settings;
    KF_RETURN_IF_FAILED(out.As(settings));
    return settings->SetFormat(width, height, mode);
}

// A frame's bytes of a fixed pattern that no effect leaves as it is.
void FillPattern(BYTE* data, size_t bytes);

// One filter paused in a graph of its own, between the harness's test source (which only
// connects) and a null sink that shares its allocator, and one sample of `bytes` from the
// filter's input allocator, filled with FillPattern: the benchmark hands that sample to the
// filter's Receive, again and again, as a player's upstream would.
class ReceiveRig {
public:
    ReceiveRig() = default;
    ReceiveRig(const ReceiveRig&) = delete;
    ReceiveRig& operator=(const ReceiveRig&) = delete;

    HRESULT Build(IBaseFilter* filter, int32_t width, int32_t height, long bytes);
    BYTE* Data() const { return m_data; }
    long Bytes() const { return m_bytes; }
    long SamplesReceived() const { return m_sink->SamplesReceived(); }
    // Receive's median time a call (MedianPerCall); fails when a call did not give S_OK.
    HRESULT Measure(int batches, int perBatch, double& perFrame);
    // Gives the sample back and stops the graph.
    HRESULT Stop();

private:
    kf::ComPtr<kftest::CTestSource> m_source;
    kf::ComPtr<CNullSink> m_sink;
    kftest::TestGraph m_graph;
    kf::ComPtr<IMemInputPin> m_input;
    kf::ComPtr<IMediaSample> m_sample;  // last: released before the graph goes
    BYTE* m_data = nullptr;
    long m_bytes = 0;
};

}  // namespace kfbench
