// CBaseFilter: state changes, clock, graph membership, pin lookup and IAMovieSetup.
#include "base_filter.h"
#include <initializer_list>
#include <new>
#include <utility>
#include <cwchar>
#include "base_pin.h"
#include "com_ptr.h"
#include "enumerators.h"

// Drives a DirectShow filter's connected pins through stop, pause and run, and keeps what the
// graph gives the filter: clock, name, graph pointer and event sink. State changes hold the lock
// passed in here, while clock and graph data sit behind m_csInfo, so reporting an event doesn't
// wait for a state change. Pins come from GetPinCount and GetPin, and a null pin is skipped.
// Registration is separate and uses the setup data from GetSetupData.
CBaseFilter::CBaseFilter(IUnknown* outer, CCritSec* filterLock, REFCLSID clsid)
    : CUnknown(outer), m_pLock(filterLock), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() = default;

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IBaseFilter derives from IMediaFilter, and that from IPersist, so one pointer serves all
    // three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    const auto lock = m_pLock->Hold();
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                // A failing pin doesn't end the loop: the rest are still stopped, the first
                // failure is returned, and the state becomes stopped regardless.
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

// The outputs first: an active input admits samples at once, and they must find the output
// buffers committed, or, when a commit fails, the input still refusing them.
STDMETHODIMP CBaseFilter::Pause() {
    const auto lock = m_pLock->Hold();
    // From running, no pin is called and only the state changes; pins are activated only when
    // leaving stopped.
    if (m_State == State_Stopped) {
        for (const PIN_DIRECTION direction : {PINDIR_OUTPUT, PINDIR_INPUT}) {
            for (int i = 0; i < GetPinCount(); ++i) {
                CBasePin* pin = GetPin(i);
                if (!pin || pin->Direction() != direction || !pin->IsConnected()) continue;
                const HRESULT hr = pin->Active();
                if (FAILED(hr)) {
                    // The state is still stopped here. With two outputs and one input connected, a
                    // failure on the second output calls Inactive on all three, including the
                    // input that was never activated.
                    DeactivatePins();
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// Takes no lock, as Pause already holds it, and drops the pins' results so that Pause can return
// the failure that led here.
void CBaseFilter::DeactivatePins() {
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) pin->Inactive();
    }
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    const auto lock = m_pLock->Hold();
    m_tStart = tStart;
    // Pause takes m_pLock again on this thread, so that lock must be re-entrant. If a pin's Run
    // then fails, the filter stays paused.
    if (m_State == State_Stopped) KF_RETURN_IF_FAILED(Pause());
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) KF_RETURN_IF_FAILED(pin->Run(tStart));
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    // Holds the new clock until the swap and the old one after it. Declared before the lock, it is
    // destroyed after it, so the old clock is released outside m_csInfo.
    kf::ComPtr<IReferenceClock> previous(pClock);
    const auto lock = m_csInfo.Hold();
    std::swap(previous, m_pClock);
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    const auto lock = m_csInfo.Hold();
    return m_pClock.CopyTo(pClock);
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    auto* e = new (std::nothrow) CEnumPins(this);
    if (!e) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumPins*>(e), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!Id) return E_POINTER;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && std::wcscmp(pin->Id(), Id) == 0) {
            return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    const auto lock = m_csInfo.Hold();
    // wcsncpy adds no terminator when it cuts a name: with MAX_FILTER_NAME at 128, a 130-character
    // name keeps 127 and the next line ends it.
    std::wcsncpy(pInfo->achName, m_graphName, MAX_FILTER_NAME - 1);
    pInfo->achName[MAX_FILTER_NAME - 1] = L'\0';
    pInfo->pGraph = m_pGraph;
    // The caller owns this reference and must release it, although the filter holds none itself.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    // Asked for before the info lock is taken, which NotifyEvent takes on streaming threads;
    // kept without a reference: the graph owns us and outlives our membership.
    IMediaEventSink* sink = nullptr;
    if (pGraph) {
        kf::ComPtr<IMediaEventSink> events;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, events.PutVoid()))) sink = events.Get();
    }
    const auto lock = m_csInfo.Hold();
    // A null graph clears the graph, sink and name together, which is how the filter leaves.
    m_pGraph = pGraph;
    m_pSink = sink;
    m_graphName[0] = L'\0';
    if (pGraph && pName) {
        std::wcsncpy(m_graphName, pName, MAX_FILTER_NAME - 1);
        m_graphName[MAX_FILTER_NAME - 1] = L'\0';
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo) *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

namespace {
HRESULT CreateMapper(kf::ComPtr<IFilterMapper2>& mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.PutVoid());
}
}  // namespace

STDMETHODIMP CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    kf::ComPtr<IFilterMapper2> mapper;
    KF_RETURN_IF_FAILED(CreateMapper(mapper));
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = setup->dwMerit;
    rf2.cPins = setup->nPins;
    rf2.rgPins = setup->lpPin;
    return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

STDMETHODIMP CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    kf::ComPtr<IFilterMapper2> mapper;
    KF_RETURN_IF_FAILED(CreateMapper(mapper));
    // The category and the null instance must match those given in Register for the entry to be
    // found.
    return mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2) {
    IMediaEventSink* sink = nullptr;
    {
        const auto lock = m_csInfo.Hold();
        sink = m_pSink;
    }
    if (!sink) return E_NOTIMPL;
    // Called after m_csInfo is released, so a sink that calls back into the filter from another
    // thread can't deadlock on it.
    return sink->Notify(code, p1, p2);
}
