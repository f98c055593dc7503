// CTestInPlace: the small in-place filter the framework's tests put between the harness's
// source and sink, and CTestCopy, its counterpart on the copying transform base. It accepts RGB24 video only, inverts
// every valid byte of each sample (so the sink can tell that the transform ran, and on which buffer), and lets a test
// choose Transform's result per frame, whether quality messages are answered, and hold a frame in Transform until
// released.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <vector>
#include "transform_inplace.h"
#include "transform_filter.h"

namespace kftest {

// {6E0C2D51-8A64-4B7E-9C1D-3F2A7B5E9D10}
inline constexpr GUID CLSID_TestInPlace = {
    0x6e0c2d51, 0x8a64, 0x4b7e, {0x9c, 0x1d, 0x3f, 0x2a, 0x7b, 0x5e, 0x9d, 0x10}};

// Ways to spoil an RGB24 video type that CTestInPlace (like the real filters) refuses; the
// refused-type tests of both programs run over this one table.
struct TypeSpoiler {
    const char* what;
    void (*spoil)(CMediaType& type);
};
const std::vector<TypeSpoiler>& RefusedTypes();

class CTestInPlace : public CTransInPlaceFilter {
public:
    explicit CTestInPlace(bool modifiesData = true);
    ~CTestInPlace() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT Transform(IMediaSample* pSample) override;
    HRESULT AlterQuality(Quality q) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT EndOfStream() override;
    HRESULT Receive(IMediaSample* pSample) override;

    // Transform's result for the frame with this 0-based index (default: S_OK for all).
    std::function<HRESULT(int frame)> result;
    // Answer quality messages here (S_OK) instead of passing them upstream (S_FALSE).
    std::atomic<bool> answerQuality{false};
    // When set, Transform signals `entered` and waits for `release` (events owned here).
    std::atomic<bool> holdInTransform{false};
    HANDLE entered = nullptr;
    HANDLE release = nullptr;

    std::atomic<int> transformCalls{0};
    std::atomic<int> qualityCalls{0};
    std::atomic<int> startCalls{0};
    std::atomic<int> stopCalls{0};
    std::atomic<int> endOfStreamCalls{0};  // counted as each end of stream comes in
    // The first result other than S_OK that a sample or an end of stream got downstream.
    std::atomic<HRESULT> firstDownstreamFailure{S_OK};
    // Each Transform checks it runs with the receive lock and without the filter lock.
    std::atomic<bool> lockOrderSeen{true};
    // Buffers Transform was given, to compare with what the sink recorded.
    std::vector<BYTE*> TransformedBuffers() const;

private:
    mutable CCritSec m_recordLock;
    std::vector<BYTE*> m_buffers;
};

// A copying transform: the output offers the input's type, gets buffers of one frame from
// downstream and receives each frame inverted; Transform's result is chosen as above.
class CTestCopy : public CTransformFilter {
public:
    CTestCopy();

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    std::function<HRESULT(int frame)> result;
    std::atomic<int> transformCalls{0};
};

}  // namespace kftest
