// Guard-paged memory for samples: CGuardedSample (an IMediaSample over one GuardedBuffer, the
// buffer ending at a PAGE_NOACCESS page) and CGuardedAllocator (the IMemAllocator that owns
// and recycles them).
//
// A sample is not deleted when its count reaches zero: it goes back to its allocator's free
// list. While a sample is out it holds a reference on the allocator, so the allocator outlives
// every sample in use; the allocator deletes its samples once it is decommitted and all of them
// are back, or when it is destroyed.
#include "harness.h"
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kftest {

namespace {

// A private interface by which the sink learns whose allocator a sample belongs to.
const IID IID_IGuardedSampleOrigin = {0x26af92cb, 0x47c6, 0x43ee, {0xb6, 0x91, 0x64, 0x29, 0x16, 0x7e, 0x81, 0x24}};
struct IGuardedSampleOrigin : IUnknown {
    virtual AllocatorRole STDMETHODCALLTYPE Role() = 0;
};

class CGuardedAllocator;

class CGuardedSample : public CUnknown, public IMediaSample, public IGuardedSampleOrigin {
public:
    CGuardedSample(CGuardedAllocator* allocator, std::unique_ptr<GuardedBuffer> block)
        : CUnknown(nullptr), m_allocator(allocator), m_block(std::move(block)) {
        Reset();
    }

    // Not aggregatable; the count returns the sample to its allocator instead of deleting it.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMediaSample || riid == IID_IUnknown)
            return GetInterface(static_cast<IMediaSample*>(this), ppv);
        if (riid == IID_IGuardedSampleOrigin) return GetInterface(static_cast<IGuardedSampleOrigin*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Makes the sample fresh for its next user: one reference, no times, flags or type,
    // the whole buffer valid.
    void Reset() {
        m_cRef = 0;
        m_actual = static_cast<long>(m_block->Size());
        m_timeValid = m_stopValid = m_mediaTimeValid = false;
        m_sync = m_preroll = m_discontinuity = false;
        m_type.reset();
    }
    const BYTE* Data() const { return m_block->Data(); }

    AllocatorRole STDMETHODCALLTYPE Role() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        if (!ppBuffer) return E_POINTER;
        *ppBuffer = m_block->Data();
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return static_cast<long>(m_block->Size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        if (!pStart || !pEnd) return E_POINTER;
        if (!m_timeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
        *pStart = m_start;
        if (!m_stopValid) {
            *pEnd = m_start + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *pEnd = m_stop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        m_timeValid = pStart != nullptr;
        m_stopValid = m_timeValid && pEnd != nullptr;
        if (m_timeValid) m_start = *pStart;
        if (m_stopValid) m_stop = *pEnd;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL value) override {
        m_sync = value != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL value) override {
        m_preroll = value != FALSE;
        return S_OK;
    }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_actual; }
    STDMETHODIMP SetActualDataLength(long length) override {
        if (length < 0 || static_cast<size_t>(length) > m_block->Size()) return VFW_E_BUFFER_OVERFLOW;
        m_actual = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppType) override {
        if (!ppType) return E_POINTER;
        *ppType = nullptr;
        if (!m_type) return S_FALSE;
        *ppType = CreateMediaType(m_type.get());
        return *ppType ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pType) override {
        if (!pType) {
            m_type.reset();
            return S_OK;
        }
        auto copy = std::make_unique<CMediaType>();
        KF_RETURN_IF_FAILED(copy->Set(*pType));
        m_type = std::move(copy);
        return S_OK;
    }
    STDMETHODIMP IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL value) override {
        m_discontinuity = value != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        if (!pStart || !pEnd) return E_POINTER;
        if (!m_mediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
        *pStart = m_mediaStart;
        *pEnd = m_mediaStop;
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        if (!pStart) {
            m_mediaTimeValid = false;
            return S_OK;
        }
        if (!pEnd) return E_POINTER;
        m_mediaTimeValid = true;
        m_mediaStart = *pStart;
        m_mediaStop = *pEnd;
        return S_OK;
    }

private:
    CGuardedAllocator* const m_allocator;
    const std::unique_ptr<GuardedBuffer> m_block;
    long m_actual = 0;
    bool m_timeValid = false, m_stopValid = false, m_mediaTimeValid = false;
    bool m_sync = false, m_preroll = false, m_discontinuity = false;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    LONGLONG m_mediaStart = 0, m_mediaStop = 0;
    std::unique_ptr<CMediaType> m_type;
};

class CGuardedAllocator : public CUnknown, public IMemAllocator {
public:
    explicit CGuardedAllocator(AllocatorRole role) : CUnknown(nullptr), m_role(role) {}
    ~CGuardedAllocator() override { FreeSamples(); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    AllocatorRole Role() const { return m_role; }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
        if (!pRequest || !pActual) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_committed) return VFW_E_ALREADY_COMMITTED;
        if (!m_samples.empty()) return VFW_E_BUFFERS_OUTSTANDING;
        if (pRequest->cBuffers <= 0 || pRequest->cbBuffer <= 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
        // The buffer starts size bytes before a page boundary, so it is aligned to align only
        // when size is a multiple of it; a request the placement cannot meet is refused.
        const long align = pRequest->cbAlign == 0 ? 1 : pRequest->cbAlign;
        if (align < 0 || (align & (align - 1)) != 0 || pRequest->cbBuffer % align != 0) return VFW_E_BADALIGN;
        m_props = *pRequest;
        m_props.cbAlign = align;
        *pActual = m_props;
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
        if (!pProps) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *pProps = m_props;
        return S_OK;
    }
    STDMETHODIMP Commit() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_committed) return S_OK;
        if (m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
        // Samples still out from before a decommit are reused as they are.
        while (m_samples.size() < static_cast<size_t>(m_props.cBuffers)) {
            auto block = GuardedBuffer::Create(static_cast<size_t>(m_props.cbBuffer),
                                               static_cast<size_t>(m_props.cbPrefix));
            if (!block) {
                if (m_free.size() == m_samples.size()) FreeSamples();
                return E_OUTOFMEMORY;
            }
            auto* sample = new CGuardedSample(this, std::move(block));
            m_samples.push_back(sample);
            m_free.push_back(sample);
        }
        m_committed = true;
        return S_OK;
    }
    STDMETHODIMP Decommit() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_committed = false;
            if (m_free.size() == m_samples.size()) FreeSamples();
        }
        m_returned.notify_all();
        return S_OK;
    }
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) override {
        if (!ppBuffer) return E_POINTER;
        *ppBuffer = nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_committed) return VFW_E_NOT_COMMITTED;
            if (!m_free.empty()) break;
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_returned.wait(lock);
        }
        CGuardedSample* sample = m_free.back();
        m_free.pop_back();
        sample->Reset();
        sample->NonDelegatingAddRef();
        NonDelegatingAddRef();  // held by the sample while it is out
        *ppBuffer = sample;
        return S_OK;
    }
    // Called by a sample whose count reached zero; refuses samples that are not out.
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override {
        if (!pBuffer) return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto isThis = [pBuffer](CGuardedSample* s) { return static_cast<IMediaSample*>(s) == pBuffer; };
            const auto found = std::find_if(m_samples.begin(), m_samples.end(), isThis);
            if (found == m_samples.end() || std::any_of(m_free.begin(), m_free.end(), isThis)) return E_INVALIDARG;
            CGuardedSample* sample = *found;
            m_free.push_back(sample);
            if (!m_committed && m_free.size() == m_samples.size()) FreeSamples();
        }
        m_returned.notify_all();
        NonDelegatingRelease();  // the sample's hold; may delete this allocator
        return S_OK;
    }

private:
    // Under the mutex (or in the destructor), with every sample back.
    void FreeSamples() {
        for (CGuardedSample* sample : m_samples) delete sample;
        m_samples.clear();
        m_free.clear();
    }

    const AllocatorRole m_role;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    ALLOCATOR_PROPERTIES m_props{};
    bool m_committed = false;
    std::vector<CGuardedSample*> m_samples;  // owned
    std::vector<CGuardedSample*> m_free;
};

ULONG CGuardedSample::NonDelegatingRelease() {
    const LONG left = --m_cRef;
    if (left == 0) {
        // Nothing of this sample may be touched after this call: it can be deleted there.
        m_allocator->ReleaseBuffer(this);
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 0);
}

AllocatorRole CGuardedSample::Role() { return m_allocator->Role(); }

}  // namespace

bool IsFollowedByNoAccessPage(const void* p, size_t size) {
    if (!p) return false;
    const auto* bytes = static_cast<const BYTE*>(p);
    MEMORY_BASIC_INFORMATION info{};
    if (size > 0) {
        // The valid bytes: one committed read-write run from the page of the first byte that
        // ends exactly where they end.
        if (!VirtualQuery(bytes, &info, sizeof(info))) return false;
        const auto* regionEnd = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize;
        if (info.State != MEM_COMMIT || info.Protect != PAGE_READWRITE || regionEnd != bytes + size) return false;
    }
    if (!VirtualQuery(bytes + size, &info, sizeof(info))) return false;
    return info.State == MEM_COMMIT && info.Protect == PAGE_NOACCESS && info.BaseAddress == bytes + size;
}

HRESULT CreateGuardedAllocator(AllocatorRole role, kf::ComPtr<IMemAllocator>& out) {
    auto* allocator = new (std::nothrow) CGuardedAllocator(role);
    if (!allocator) return E_OUTOFMEMORY;
    out = kf::ComPtr<IMemAllocator>(allocator);
    return S_OK;
}

namespace {
// Freed objects' regions, PAGE_NOACCESS, oldest first; the oldest is released past the limit.
std::mutex g_quarantineLock;
std::deque<void*> g_quarantine;

void* QuarantineAllocate(size_t size) noexcept {
    return VirtualAlloc(nullptr, size ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void Quarantine(void* p) noexcept {
    if (!p) return;
    MEMORY_BASIC_INFORMATION info{};
    DWORD old = 0;
    if (!VirtualQuery(p, &info, sizeof(info)) || !VirtualProtect(p, info.RegionSize, PAGE_NOACCESS, &old)) {
        VirtualFree(p, 0, MEM_RELEASE);
        return;
    }
    void* expired = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_quarantineLock);
        g_quarantine.push_back(p);
        if (g_quarantine.size() > QuarantinedObject::kQuarantinedObjects) {
            expired = g_quarantine.front();
            g_quarantine.pop_front();
        }
    }
    if (expired) VirtualFree(expired, 0, MEM_RELEASE);
}
}  // namespace

void* QuarantinedObject::operator new(size_t size) {
    void* p = QuarantineAllocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* QuarantinedObject::operator new(size_t size, const std::nothrow_t&) noexcept { return QuarantineAllocate(size); }
void QuarantinedObject::operator delete(void* p) noexcept { Quarantine(p); }
void QuarantinedObject::operator delete(void* p, const std::nothrow_t&) noexcept { Quarantine(p); }

SampleOrigin OriginOf(IMediaSample* sample) {
    if (!sample) return SampleOrigin::Other;
    kf::ComPtr<IGuardedSampleOrigin> origin;
    if (FAILED(sample->QueryInterface(IID_IGuardedSampleOrigin, origin.PutVoid())) || !origin)
        return SampleOrigin::Other;
    return origin->Role() == AllocatorRole::Source ? SampleOrigin::SourceAllocator : SampleOrigin::SinkAllocator;
}

}  // namespace kftest
