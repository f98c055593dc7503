// CBasePin: connection, type agreement, pin information and the connection lock.
#include "base_pin.h"
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <utility>
#include "base_filter.h"
#include "enumerators.h"
#include "handles.h"

namespace {
// The copy always ends terminated: at most MAX_PIN_NAME - 1 (127) characters are taken, so a
// 200-character name keeps its first 127. A null src gives an empty string.
void CopyName(wchar_t (&dst)[MAX_PIN_NAME], const wchar_t* src) {
    dst[0] = L'\0';
    if (src) {
        std::wcsncpy(dst, src, MAX_PIN_NAME - 1);
        dst[MAX_PIN_NAME - 1] = L'\0';
    }
}

// A type is complete when it names everything a connection needs.
bool IsCompleteType(const CMediaType& mt) {
    // GUID_NULL in one of the three fields acts as a wildcard, so a type with a major type but no
    // subtype is partial and sends AgreeMediaType to the enumerations.
    return mt.majortype != GUID_NULL && mt.subtype != GUID_NULL && mt.formattype != GUID_NULL;
}

// A snapshot of mt for m_mt; empty when memory runs out.
std::shared_ptr<const CMediaType> SharedCopy(const AM_MEDIA_TYPE& mt) noexcept {
    // Running out of memory becomes an empty pointer here, whether Set reports it or make_shared
    // throws it, so no exception leaves through the COM methods that reach SetMediaType.
    try {
        auto copy = std::make_shared<CMediaType>();
        if (FAILED(copy->Set(mt))) return nullptr;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
}  // namespace

CBasePin::CBasePin(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, PIN_DIRECTION direction, const wchar_t* id)
    : CUnknown(nullptr), m_pFilter(filter), m_pLock(lock), m_dir(direction) {
    CopyName(m_name, name);
    CopyName(m_id, id ? id : name);
}

CBasePin::~CBasePin() = default;

STDMETHODIMP CBasePin::QueryInterface(REFIID riid, void** ppv) { return NonDelegatingQueryInterface(riid, ppv); }
STDMETHODIMP_(ULONG) CBasePin::AddRef() { return m_pFilter->GetOwner()->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::Release() { return m_pFilter->GetOwner()->Release(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return Release(); }

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IPin and IQualityControl each bring an IUnknown base. Answering IID_IUnknown through the
    // IPin one every time keeps the pointer the same for COM identity comparisons.
    if (riid == IID_IUnknown || riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

bool CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    const auto lock = m_pLock->Hold();
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        // BreakConnect also runs when CheckConnect refuses, so an override must cope with being
        // called before CompleteConnect and with no peer set.
        BreakConnect();
        return hr;
    }
    // A null pmt becomes a default type, so the code below always has a type to filter by.
    const CMediaType partial = pmt ? CMediaType(*pmt) : CMediaType();
    hr = AgreeMediaType(pReceivePin, &partial);
    if (FAILED(hr)) BreakConnect();
    return hr;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A complete type gets one attempt, and its error goes straight back to the caller without
    // falling back to the enumerations.
    if (IsCompleteType(*pmt)) return AttemptConnection(pReceivePin, pmt);
    // The receiving pin's preferences first, then ours.
    for (IPin* source : {pReceivePin, static_cast<IPin*>(this)}) {
        kf::ComPtr<IEnumMediaTypes> types;
        if (FAILED(source->EnumMediaTypes(types.Put())) || !types) continue;
        if (SUCCEEDED(TryMediaTypes(pReceivePin, pmt, types.Get()))) return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    // The enumerator may have been read before, so it is rewound to offer its types from the first
    // one.
    if (FAILED(pEnum->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        kf::UniqueMediaType next;
        ULONG fetched = 0;
        if (pEnum->Next(1, next.Put(), &fetched) != S_OK || fetched != 1 || !next) {
            return VFW_E_NO_ACCEPTABLE_TYPES;
        }
        // The candidate is a copy of its own, so the enumerator's allocation can be freed before
        // the attempt, which may call far into the peer.
        const CMediaType candidate(*next.Get());
        next.Reset();
        // A refused candidate doesn't end the search: AttemptConnection has cleared the pin again,
        // and the loop moves on to the next type.
        if (candidate.IsValid() && candidate.MatchesPartial(*pmt) &&
            SUCCEEDED(AttemptConnection(pReceivePin, &candidate))) {
            return S_OK;
        }
    }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckMediaType(pmt);
    // S_FALSE is a success code but still means refusal. Passed on as it is, it would look like a
    // finished connection to the SUCCEEDED test in TryMediaTypes.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    // Peer and type are in place before ReceiveConnection, so a peer that calls back during it
    // already finds this pin connected with the proposed type.
    SetPeer(pReceivePin);
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer has accepted by now, so it must be told to let go; clearing only this side
            // would leave it holding a connection to us.
            pReceivePin->Disconnect();
        }
    }
    ClearConnection();
    return hr;
}

void CBasePin::SetPeer(IPin* peer) {
    // The new peer is counted before the lock is taken. The swap then stores it and leaves the old
    // one in previous.
    kf::ComPtr<IPin> previous(peer);
    {
        const auto lock = m_csConnection.Hold();
        std::swap(previous, m_Connected);
    }
    // previous goes outside the lock: the last reference may take another filter down.
}

void CBasePin::ClearConnection() {
    kf::ComPtr<IPin> previous;
    std::shared_ptr<const CMediaType> previousType;
    {
        const auto lock = m_csConnection.Hold();
        // Peer and type leave under a single hold of the lock, so a reader sees both or neither.
        std::swap(previous, m_Connected);
        std::swap(previousType, m_mt);
    }
    // Both go outside the lock: the type's pUnk and the peer are other objects.
}

bool CBasePin::IsConnected() const {
    const auto lock = m_csConnection.Hold();
    return static_cast<bool>(m_Connected);
}

kf::ComPtr<IPin> CBasePin::ConnectedPeer() const {
    const auto lock = m_csConnection.Hold();
    // The copy takes its reference while the lock is still held, so the peer cannot be released
    // between reading the pointer and counting it.
    return m_Connected;
}

bool CBasePin::IsConnectedWith(const CMediaType& mt) const {
    const auto lock = m_csConnection.Hold();
    // The m_mt test covers the moment in a connection attempt after SetPeer and before
    // SetMediaType, when there is a peer but no type.
    return m_Connected && m_mt && *m_mt == mt;
}

const CMediaType& CBasePin::CurrentMediaType() const {
    // The shared empty type lets the method return a reference even when unconnected. A reference
    // to the real type lasts only until the connection changes.
    static const CMediaType none;
    return m_mt ? *m_mt : none;
}

std::shared_ptr<const CMediaType> CBasePin::ConnectionType() const {
    const auto lock = m_csConnection.Hold();
    return m_Connected ? m_mt : nullptr;
}

bool CBasePin::PassToQualitySink(IBaseFilter* sender, const Quality& q, HRESULT& result) {
    const auto lock = m_csQualitySink.Hold();
    if (!m_pQSink) return false;
    result = m_pQSink->Notify(sender, q);
    return true;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    const auto lock = m_pLock->Hold();
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType mt(*pmt);
    hr = mt.IsValid() ? CheckMediaType(&mt) : VFW_E_TYPE_NOT_ACCEPTED;
    // Whatever CheckMediaType answered, S_FALSE or a specific error, the connecting pin sees only
    // VFW_E_TYPE_NOT_ACCEPTED.
    if (hr != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetPeer(pConnector);
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
    if (FAILED(hr)) {
        // The peer is already gone when BreakConnect runs here, whereas Disconnect calls it with
        // the peer still set. An override cannot count on GetConnected being non-null.
        ClearConnection();
        BreakConnect();
    }
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    const auto lock = m_pLock->Hold();
    // This test comes first, so an unconnected pin on a running filter answers VFW_E_NOT_STOPPED,
    // not S_FALSE.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_Connected) return S_FALSE;
    const HRESULT hr = BreakConnect();
    // When the hook fails, the peer and type stay in place and the pin remains connected.
    if (FAILED(hr)) return hr;
    ClearConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    const auto lock = m_csConnection.Hold();
    m_Connected.CopyTo(ppPin);
    return m_Connected ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    // Copied (and its pUnk counted) outside the lock, from the snapshot.
    const std::shared_ptr<const CMediaType> type = ConnectionType();
    if (!type) {
        *pmt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, type.get());
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // This reference passes to the caller, who must release pFilter.
    pInfo->pFilter->AddRef();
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
    // The size includes the terminator: "Input" needs (5 + 1) * 2 = 12 bytes. The caller frees the
    // block with CoTaskMemFree.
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
    // Errors from CheckMediaType become S_FALSE as well, so the caller gets a plain yes or no.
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
STDMETHODIMP CBasePin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBasePin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBasePin::EndFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    // Waits for a message on its way to the old sink (PassToQualitySink).
    const auto lock = m_csQualitySink.Hold();
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*) {
    // At this level a pin offers no types. VFW_S_NO_MORE_ITEMS is a success code, so callers must
    // compare with S_OK rather than use SUCCEEDED.
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    // The copy is made before the lock is taken, and if it fails the previous type stays
    // untouched.
    std::shared_ptr<const CMediaType> type = SharedCopy(*pmt);
    if (!type) return E_OUTOFMEMORY;
    {
        const auto lock = m_csConnection.Hold();
        std::swap(type, m_mt);
    }
    return S_OK;  // the type replaced goes here, outside the lock
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION dir;
    KF_RETURN_IF_FAILED(pPin->QueryDirection(&dir));
    // An output pin needs an input peer and the reverse; two pins of equal direction are refused.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Several candidate types may each have reached CompleteConnect before Connect gives up and calls
// this once, so an override should release whatever has gathered by then.
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }
