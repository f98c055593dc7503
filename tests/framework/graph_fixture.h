// What the framework's graph tests share: the fixture (the harness's source and sink with the
// in-place test filter between them in one graph, all of it released when the test ends, and
// then the live-object count back where it was) and an allocator whose Commit fails on demand.
#pragma once
#include <gtest/gtest.h>
#include <atomic>
#include <utility>
#include "handles.h"
#include "harness.h"
#include "inplace_test_filter.h"

namespace kftest {

class InPlaceGraphTest : public ::testing::Test {
protected:
    void Make(const SourceConfig& config, bool modifiesData = true, const SinkConfig& sinkConfig = {}) {
        ASSERT_EQ(CTestSource::Create(config, source), S_OK);
        ASSERT_EQ(CTestSink::Create(sinkConfig, sink), S_OK);
        filter = kf::ComPtr<CTestInPlace>(new CTestInPlace(modifiesData));
    }
    HRESULT Build() { return graph.Build(source.Get(), {Filter()}, sink.Get()); }
    IBaseFilter* Filter() const { return static_cast<IBaseFilter*>(filter.Get()); }
    // Lets go of the graph and the filters (a test that makes several in turn).
    void Reset() {
        graph.Release();
        source.Reset();
        sink.Reset();
        filter.Reset();
    }
    void TearDown() override {
        Reset();
        EXPECT_TRUE(baseline.IsBack());
    }

    LiveObjectBaseline baseline;
    kf::ComPtr<CTestSource> source;
    kf::ComPtr<CTestSink> sink;
    kf::ComPtr<CTestInPlace> filter;
    TestGraph graph;
};

// An allocator that fails its Commit while told to, and otherwise is the one it wraps. With
// holdCommit, Commit first signals `entered` and waits for `release` (a commit that takes a
// while, for tests that act on another thread meanwhile).
class CCommitFailingAllocator : public CUnknown, public IMemAllocator {
public:
    explicit CCommitFailingAllocator(kf::ComPtr<IMemAllocator> inner) : CUnknown(nullptr), m_inner(std::move(inner)) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* r, ALLOCATOR_PROPERTIES* a) override {
        return m_inner->SetProperties(r, a);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* p) override { return m_inner->GetProperties(p); }
    STDMETHODIMP Commit() override {
        if (holdCommit) {
            SetEvent(entered.Get());
            WaitForSingleObject(release.Get(), 10000);
        }
        return failCommit ? E_OUTOFMEMORY : m_inner->Commit();
    }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** s, REFERENCE_TIME* b, REFERENCE_TIME* e, DWORD f) override {
        return m_inner->GetBuffer(s, b, e, f);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* s) override { return m_inner->ReleaseBuffer(s); }

    std::atomic<bool> failCommit{false};
    std::atomic<bool> holdCommit{false};
    kf::UniqueEvent entered{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    kf::UniqueEvent release{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

private:
    kf::ComPtr<IMemAllocator> m_inner;
};

}  // namespace kftest
