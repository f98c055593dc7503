// CEnumPins and CEnumMediaTypes.
#include "enumerators.h"
#include <new>
#include "base_filter.h"

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* other) : CUnknown(nullptr), m_pFilter(filter) {
    m_pFilter->AddRef();
    if (other) {
        m_position = other->m_position;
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
    // For a single pin the return code alone gives the count: S_OK is one, S_FALSE none.
    if (!pcFetched && cPins != 1) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    if (m_version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    const int count = m_pFilter->GetPinCount();
    while (fetched < cPins && m_position < count) {
        CBasePin* pin = m_pFilter->GetPin(m_position++);
        // The index has already moved on, so a null pin is passed over without using up a slot in
        // ppPins.
        if (!pin) continue;
        ppPins[fetched] = static_cast<IPin*>(pin);
        ppPins[fetched]->AddRef();
        ++fetched;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (m_version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    const int count = m_pFilter->GetPinCount();
    // With 3 pins and position 1, left is 2: Skip(2) ends at 3 with S_OK, Skip(3) also ends at 3
    // but with S_FALSE.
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

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* other) : CUnknown(nullptr), m_pPin(pin) {
    m_pPin->AddRef();
    if (other) m_position = other->m_position;
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) {
    if (!ppTypes) return E_POINTER;
    if (!pcFetched && cTypes != 1) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    ULONG fetched = 0;
    while (fetched < cTypes) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_position, &mt) != S_OK) break;
        // mt frees its own format block at the end of each pass, so the caller gets a deep copy,
        // to be freed with DeleteMediaType.
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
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

// Fetches and discards each type, as the end shows only when GetMediaType stops giving S_OK. With
// two types, Skip(3) from 0 stops at 2 with S_FALSE.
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
    auto* e = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (!e) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(ppEnum));
}
