// CBasePin, CBaseInputPin, CBaseOutputPin: connection, allocator negotiation, streaming
// plumbing. CEnumPins and CEnumMediaTypes: the enumerators the pins and filters hand out.
#include "pins.h"
#include <new>
#include <cstring>
#include <initializer_list>
#include <cwchar>
#include <utility>
#include "base_filter.h"
#include "com_ptr.h"

namespace {
// Shortens instead of failing: wcsncpy writes no terminator when the source fills the space, so
// the last slot is set by hand. With MAX_PIN_NAME at 128, a name of 200 characters keeps its first
// 127. A null source gives an empty name.
void CopyName(wchar_t (&dst)[MAX_PIN_NAME], const wchar_t* src) {
    dst[0] = L'\0';
    if (src) {
        std::wcsncpy(dst, src, MAX_PIN_NAME - 1);
        dst[MAX_PIN_NAME - 1] = L'\0';
    }
}

// A type is complete when it names everything a connection needs.
bool IsCompleteType(const CMediaType& mt) {
    // A single GUID_NULL among the three makes the type partial. A caller that gives a major type
    // but leaves the subtype at GUID_NULL sends AgreeMediaType through the enumerators instead of
    // straight to one attempt.
    return mt.majortype != GUID_NULL && mt.subtype != GUID_NULL && mt.formattype != GUID_NULL;
}
}  // namespace

// ---------------------------------------------------------------------------- CBasePin

CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*,
                   const wchar_t* name, PIN_DIRECTION direction, const wchar_t* id)
    : CUnknown(objectName, nullptr), m_pFilter(filter), m_pLock(lock), m_dir(direction) {
    CopyName(m_name, name);
    // Without an id of its own the pin answers QueryId with its name, so two such pins of one
    // filter need different names to be told apart.
    CopyName(m_id, id ? id : name);
}

CBasePin::~CBasePin() = default;

STDMETHODIMP CBasePin::QueryInterface(REFIID riid, void** ppv) {
    return NonDelegatingQueryInterface(riid, ppv);
}
// A pin keeps no count of its own: references go to the filter's owner, so holding a pin holds the
// whole filter. The non-delegating pair forwards here too, which means that releasing a pin can't
// delete the pin by itself.
STDMETHODIMP_(ULONG) CBasePin::AddRef() { return m_pFilter->GetOwner()->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::Release() { return m_pFilter->GetOwner()->Release(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return Release(); }

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IUnknown is answered with the pin's own IPin pointer, not the filter's, so the pin stays a
    // separate COM object although the two share a reference count.
    if (riid == IID_IUnknown || riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

bool CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

// Runs the whole negotiation from the connecting side: CheckConnect, then a media type through
// AgreeMediaType. The attempts clean up the peer and type themselves; BreakConnect here undoes
// what CheckConnect acquired, once all types have failed.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    // Held through all the calls to the other pin. The code that sets or clears m_Connected runs
    // under this lock, which is why the test below may read it without m_csConnection; that second
    // lock serves readers that don't hold this one.
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        // CheckConnect may have got part of the way before it failed, so a BreakConnect override
        // has to cope with a connection that was never made.
        BreakConnect();
        return hr;
    }
    // A caller with no type in mind passes null; a default-made CMediaType then stands in as the
    // pattern that candidates are matched against.
    const CMediaType partial = pmt ? CMediaType(*pmt) : CMediaType();
    hr = AgreeMediaType(pReceivePin, &partial);
    if (FAILED(hr)) BreakConnect();
    return hr;
}

// A complete type gets one attempt, and its exact error goes back to the caller. With a partial
// type the errors of single candidates are dropped, and the result is S_OK or
// VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    if (IsCompleteType(*pmt)) return AttemptConnection(pReceivePin, pmt);
    // The receiving pin's preferences first, then ours.
    for (IPin* source : {pReceivePin, static_cast<IPin*>(this)}) {
        kf::ComPtr<IEnumMediaTypes> types;
        // A pin that can't enumerate its types is passed over, not treated as a failure, since the
        // other pin's list may still hold a match.
        if (FAILED(source->EnumMediaTypes(types.Put())) || !types) continue;
        if (SUCCEEDED(TryMediaTypes(pReceivePin, pmt, types.Get()))) return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Walks one enumerator from its start until a candidate connects. Each candidate that passes the
// partial type gets a full AttemptConnection, so the receiving pin may see several
// ReceiveConnection calls during one Connect.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    if (FAILED(pEnum->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next) {
            // Covers an enumerator that hands out a type along with a result other than S_OK; the
            // type would leak otherwise.
            if (next) DeleteMediaType(next);
            return VFW_E_NO_ACCEPTABLE_TYPES;
        }
        const CMediaType candidate(*next);
        // The candidate holds its own copy, so the enumerator's block is freed at once and no
        // later exit from the loop has to remember it.
        DeleteMediaType(next);
        if (candidate.IsValid() && candidate.MatchesPartial(*pmt) &&
            SUCCEEDED(AttemptConnection(pReceivePin, &candidate))) {
            return S_OK;
        }
    }
}

// Tries one type on both pins. On failure the peer and type are cleared but BreakConnect is left
// to Connect: what CheckConnect acquired, such as an output pin's m_pInputPin, is still needed for
// the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckMediaType(pmt);
    // S_FALSE from CheckMediaType is a refusal although it is a success code, so it is turned into
    // a real error; otherwise the caller would take the type as connected.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    // Our peer and type are recorded before the other pin is asked, so if it queries this pin from
    // inside ReceiveConnection it finds both in place.
    SetPeer(pReceivePin);
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The receiving pin already counts itself as connected by now. Without this call it
            // would answer the next attempt with VFW_E_ALREADY_CONNECTED.
            pReceivePin->Disconnect();
        }
    }
    ClearConnection();
    return hr;
}

// The new peer's reference is taken before the lock and swapped in under it, which keeps the
// locked part to a pointer exchange.
void CBasePin::SetPeer(IPin* peer) {
    kf::ComPtr<IPin> previous(peer);
    {
        CAutoLock lock(&m_csConnection);
        std::swap(previous, m_Connected);
    }
    // previous goes outside the lock: the last reference may take another filter down.
}

// Peer and type are dropped under one lock, so ConnectionMediaType can't find the peer still there
// with its type already emptied. As in SetPeer, the old reference is released after the inner
// block ends.
void CBasePin::ClearConnection() {
    kf::ComPtr<IPin> previous;
    {
        CAutoLock lock(&m_csConnection);
        std::swap(previous, m_Connected);
        m_mt = CMediaType();
    }
}

bool CBasePin::IsConnected() const {
    CAutoLock lock(&m_csConnection);
    return static_cast<bool>(m_Connected);
}

// The copy is counted while the lock is held, so the peer stays alive for the caller even if
// another thread disconnects right after the return.
kf::ComPtr<IPin> CBasePin::ConnectedPeer() const {
    CAutoLock lock(&m_csConnection);
    return m_Connected;
}

// Both conditions are tested under one lock; a separate IsConnected call before the comparison
// could be outdated by the time the types are compared.
bool CBasePin::IsConnectedWith(const CMediaType& mt) const {
    CAutoLock lock(&m_csConnection);
    return m_Connected && m_mt == mt;
}

// The lock covers the read of the pointer, not its later use: no reference is added for the
// caller.
IQualityControl* CBasePin::QualitySink() const {
    CAutoLock lock(&m_csConnection);
    return m_pQSink;
}

// The receiving half of AttemptConnection, called by the connecting pin. It repeats the state
// checks for this side and leaves nothing behind on failure, because the caller may come back at
// once with another type.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType mt(*pmt);
    // The type comes from the other pin, so it is validated before a derived CheckMediaType gets
    // to see it.
    hr = mt.IsValid() ? CheckMediaType(&mt) : VFW_E_TYPE_NOT_ACCEPTED;
    if (hr != S_OK) {
        BreakConnect();
        // Whatever CheckMediaType said, the connecting pin hears one answer, that the type was
        // refused.
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetPeer(pConnector);
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
    if (FAILED(hr)) {
        // Unlike AttemptConnection, this side also runs BreakConnect, since a further attempt
        // arrives as a new ReceiveConnection and starts with CheckConnect again.
        ClearConnection();
        BreakConnect();
    }
    return hr;
}

// Undoes this side alone; the peer keeps its half until its own Disconnect is called. A pin that
// isn't connected answers S_FALSE, which callers using SUCCEEDED take as success.
STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_Connected) return S_FALSE;
    const HRESULT hr = BreakConnect();
    // If BreakConnect fails, the peer and type stay, and the pin still counts as connected.
    if (FAILED(hr)) return hr;
    ClearConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    // Takes m_csConnection and not the filter lock, so the query can be answered while another
    // thread holds the filter lock. The pointer and the result come from the same locked moment.
    CAutoLock lock(&m_csConnection);
    m_Connected.CopyTo(ppPin);
    return m_Connected ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(&m_csConnection);
    if (!m_Connected) {
        *pmt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // The reference to the filter goes to the caller, who has to release info.pFilter.
    pInfo->pFilter->AddRef();
    // CopyName ended m_name within MAX_PIN_NAME characters, so this copy always includes a
    // terminator.
    std::wcsncpy(pInfo->achName, m_name, MAX_PIN_NAME);
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    if (!Id) return E_POINTER;
    // The extra character is the terminator: an id of 5 characters takes 6 * sizeof(wchar_t)
    // bytes. The caller frees the block with CoTaskMemFree.
    const size_t bytes = (std::wcslen(m_id) + 1) * sizeof(wchar_t);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, m_id, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    const CMediaType mt(*pmt);
    if (!mt.IsValid()) return S_FALSE;
    // Every refusal, failure codes included, becomes S_FALSE, so the caller gets a plain yes or
    // no.
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    auto* e = new (std::nothrow) CEnumMediaTypes(this);
    if (!e) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
// These three arrive from upstream and make no sense on an output pin, hence the refusal by
// default. A pin that takes part in them overrides them.
STDMETHODIMP CBasePin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBasePin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBasePin::EndFlush() { return E_UNEXPECTED; }

// Stores the segment for this pin and does not pass it on; sending it downstream is the job of an
// output pin's DeliverNewSegment.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(&m_csConnection);
    // Kept as a plain pointer with no reference taken, so the sink has to outlive its use here or
    // be cleared with a null.
    m_pQSink = piqc;
    return S_OK;
}

// The base pin offers no types, so its enumerator ends at position 0. VFW_S_NO_MORE_ITEMS is a
// success code: callers must compare with S_OK, not use SUCCEEDED.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*) {
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// Locked because ConnectionMediaType and IsConnectedWith read m_mt from other threads. An override
// should call this one, or the connection's type goes unrecorded.
HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(&m_csConnection);
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION dir;
    KF_RETURN_IF_FAILED(pPin->QueryDirection(&dir));
    // Two pins connect only when one is input and the other output; equal directions are refused.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// ----------------------------------------------------------------------- CBaseInputPin

CBaseInputPin::CBaseInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* phr, const wchar_t* name, const wchar_t* id)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_INPUT, id) {}

CBaseInputPin::~CBaseInputPin() = default;

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// The allocator is made on the first request and kept, so repeated calls return the same one until
// NotifyAllocator replaces it or BreakConnect drops it.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        KF_RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IMemAllocator, m_pAllocator.PutVoid()));
    }
    return m_pAllocator.CopyTo(ppAllocator);
}

// The output pin's final choice, which may differ from what GetAllocator handed out; holding it
// here lets Inactive decommit the one really in use.
STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    m_pAllocator = kf::ComPtr<IMemAllocator>(pAllocator);
    m_bReadOnly = bReadOnly;
    return S_OK;
}

// States no wishes. DecideAllocator ignores this result and goes on with its zeroed properties.
STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The order decides the answer: a stopped pin reports VFW_E_WRONG_STATE even while flushing, and a
// flush hides a runtime error behind S_FALSE, which tells upstream to stop sending without
// signalling a fault.
HRESULT CBaseInputPin::CheckStreaming() const {
    if (!m_bActive.load(std::memory_order_acquire)) return VFW_E_WRONG_STATE;
    if (IsFlushing()) return S_FALSE;
    if (m_bRunTimeError.load(std::memory_order_acquire)) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// The base takes no data, it just says whether a sample may be processed. A derived Receive calls
// it first and goes on only with S_OK.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    return CheckStreaming();
}

// Stops at the first sample not answered with S_OK and does not count it: if the third of 5 gives
// S_FALSE, *nSamplesProcessed is 2 and S_FALSE is returned. A count of zero or less gives S_OK
// with nothing processed.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    while (*nSamplesProcessed < nSamples) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
    m_bFlushing.store(true, std::memory_order_release);
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    // The error goes before the flushing flag. In the other order a sample arriving between the
    // two stores could still be refused with VFW_E_RUNTIME_ERROR after the flush had ended.
    m_bRunTimeError.store(false, std::memory_order_release);
    m_bFlushing.store(false, std::memory_order_release);
    return S_OK;
}

HRESULT CBaseInputPin::CheckConnect(IPin* pPin) { return CBasePin::CheckConnect(pPin); }

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) m_pAllocator->Decommit();
    m_pAllocator.Reset();
    m_bReadOnly = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Active() {
    m_bRunTimeError.store(false, std::memory_order_release);
    m_bFlushing.store(false, std::memory_order_release);
    // Set last, with release order: a Receive that sees the pin active also sees the old error and
    // flush flags cleared.
    m_bActive.store(true, std::memory_order_release);
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    // Cleared first, so that samples are refused before the other flags are reset.
    m_bActive.store(false, std::memory_order_release);
    m_bRunTimeError.store(false, std::memory_order_release);
    m_bFlushing.store(false, std::memory_order_release);
    // Decommitting wakes a thread that is waiting in GetBuffer for a free buffer, which lets
    // streaming come to an end.
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

// ---------------------------------------------------------------------- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, const wchar_t* name, const wchar_t* id)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_OUTPUT, id) {}

CBaseOutputPin::~CBaseOutputPin() = default;

// Leaves the peer's IMemInputPin in m_pInputPin for CompleteConnect and Deliver. It is kept across
// all the type attempts of one Connect and dropped in BreakConnect.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    KF_RETURN_IF_FAILED(CBasePin::CheckConnect(pPin));
    if (FAILED(pPin->QueryInterface(IID_IMemInputPin, m_pInputPin.PutVoid())) || !m_pInputPin) {
        m_pInputPin.Reset();
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

// A failure to agree on an allocator fails the connection: AttemptConnection then disconnects the
// peer and may try another type.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!m_pInputPin) return VFW_E_NO_TRANSPORT;
    return DecideAllocator(m_pInputPin.Get(), m_pAllocator.Put());
}

HRESULT CBaseOutputPin::BreakConnect() {
    // Decommitted before the reference is dropped, since the allocator may be held by the peer as
    // well and would otherwise stay committed.
    if (m_pAllocator) m_pAllocator->Decommit();
    m_pAllocator.Reset();
    m_pInputPin.Reset();
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    // Until the allocator is committed its GetBuffer fails, so this has to succeed before the
    // first GetDeliveryBuffer.
    return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::Inactive() {
    return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;

    ALLOCATOR_PROPERTIES wanted{};
    // The result is ignored on purpose, because a pin may have no requirements. An all-zero answer
    // becomes an alignment of 1, the smallest valid one, and leaves the rest to DecideBufferSize.
    pPin->GetAllocatorRequirements(&wanted);
    if (wanted.cbAlign == 0) wanted.cbAlign = 1;

    kf::ComPtr<IMemAllocator> alloc;
    HRESULT hr = pPin->GetAllocator(alloc.Put());
    if (SUCCEEDED(hr) && alloc) {
        ALLOCATOR_PROPERTIES props = wanted;
        hr = DecideBufferSize(alloc.Get(), &props);
        // A refusal here also rejects the peer's allocator, just as a failed DecideBufferSize
        // does, and the code below tries one of our own.
        if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(alloc.Get(), FALSE);
        if (SUCCEEDED(hr)) {
            *ppAlloc = alloc.Detach();
            return S_OK;
        }
    }
    KF_RETURN_IF_FAILED(InitAllocator(alloc.Put()));
    // Starts again from the peer's requirements, as the first DecideBufferSize was free to change
    // its copy.
    ALLOCATOR_PROPERTIES props = wanted;
    KF_RETURN_IF_FAILED(DecideBufferSize(alloc.Get(), &props));
    KF_RETURN_IF_FAILED(pPin->NotifyAllocator(alloc.Get(), FALSE));
    *ppAlloc = alloc.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (!ppSample) return E_POINTER;
    *ppSample = nullptr;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // May wait until a buffer is free, unless dwFlags asks for no wait. The caller owns the sample
    // and releases it after Deliver.
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    // Goes to the peer's IPin, whereas Deliver uses its IMemInputPin: stream control and samples
    // take different interfaces of the same pin.
    IPin* peer = GetConnected();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* peer = GetConnected();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* peer = GetConnected();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    IPin* peer = GetConnected();
    return peer ? peer->NewSegment(tStart, tStop, dRate) : VFW_E_NOT_CONNECTED;
}

// ---------------------------------------------------------------------------- CEnumPins

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* other)
    : CUnknown(nullptr, nullptr), m_pFilter(filter) {
    // Keeps the filter, and with it the pins, alive for as long as the enumerator exists.
    m_pFilter->AddRef();
    if (other) {
        m_position = other->m_position;
        // A clone takes over the version together with the position, so a clone of an outdated
        // enumerator is outdated too until its Reset.
        m_version = other->m_version;
    } else {
        m_version = filter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins) return E_POINTER;
    // With one pin asked for, the result alone tells whether it came; for larger requests the
    // caller needs the count.
    if (!pcFetched && cPins != 1) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    // The filter's pins have changed since the version was noted, so m_position may no longer mean
    // the same pin. The caller has to Reset and start over.
    if (m_version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    const int count = m_pFilter->GetPinCount();
    while (fetched < cPins && m_position < count) {
        CBasePin* pin = m_pFilter->GetPin(m_position++);
        // An empty slot is passed over without being counted. m_position has already moved on, so
        // the loop still ends.
        if (!pin) continue;
        ppPins[fetched] = static_cast<IPin*>(pin);
        ppPins[fetched]->AddRef();
        ++fetched;
    }
    if (pcFetched) *pcFetched = fetched;
    // With 3 pins and requests for 2, the first call gives 2 and S_OK, the second gives 1 and
    // S_FALSE.
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (m_version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    const int count = m_pFilter->GetPinCount();
    // Worked out before moving, so a huge cPins can't overflow m_position. With 2 left, Skip(5)
    // goes to the end and returns S_FALSE.
    const ULONG left = m_position < count ? static_cast<ULONG>(count - m_position) : 0;
    if (cPins > left) {
        m_position = count;
        return S_FALSE;
    }
    m_position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_position = 0;
    // Accepts the current set of pins, which is how a caller recovers from VFW_E_ENUM_OUT_OF_SYNC.
    m_version = m_pFilter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    auto* e = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (!e) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumPins*>(e), reinterpret_cast<void**>(ppEnum));
}

// ---------------------------------------------------------------------- CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* other)
    : CUnknown(nullptr, nullptr), m_pPin(pin) {
    // The pin passes this on to its filter's owner, so an open enumerator keeps the whole filter
    // alive.
    m_pPin->AddRef();
    if (other) m_position = other->m_position;
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Asks the pin for one position after another until it answers something other than S_OK; no total
// is known beforehand. Each returned type is a separate allocation that the caller frees with
// DeleteMediaType.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) {
    if (!ppTypes) return E_POINTER;
    if (!pcFetched && cTypes != 1) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    ULONG fetched = 0;
    while (fetched < cTypes) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_position, &mt) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        // On a failed allocation the caller gets nothing: the types already made are freed again
        // and *pcFetched is still 0.
        if (!copy) {
            while (fetched) DeleteMediaType(ppTypes[--fetched]);
            return E_OUTOFMEMORY;
        }
        ++m_position;
        ppTypes[fetched++] = copy;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cTypes ? S_OK : S_FALSE;
}

// Has to fetch each type to learn whether the position exists. Running out gives S_FALSE with the
// position left at the end of the list; skipping 0 gives S_OK.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cTypes) {
    while (cTypes--) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_position, &mt) != S_OK) return S_FALSE;
        ++m_position;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // The clone shares the pin and starts at the current position; afterwards the two move
    // independently.
    auto* e = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (!e) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(ppEnum));
}
