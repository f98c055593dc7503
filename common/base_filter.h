// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup over a set of
// pins the derived class owns. State changes, the reference clock, joining the graph, pin
// enumeration and FindPin live here; streaming belongs to the pins and derived filters.
//
// The graph holds the filter; the filter's m_pGraph and m_pSink point back without a
// reference, as the graph's own lifetime covers them (a counted back-pointer would be a cycle).
//
// Locks: state changes take the filter lock. GetState, the clock, the filter info and FindPin
// do not wait for it (see m_csInfo), because other filters call them from their streaming
// threads. A pause is all or nothing: when a pin cannot be activated, the filter stays stopped
// with every pin inactive.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>
#include <atomic>
#include "unknown.h"
#include "com_ptr.h"
#include "critsec.h"
#include "factory.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // filterLock guards state and connections; it may belong to the derived class (it is not
    // used before the derived constructor has run).
    CBaseFilter(IUnknown* outer, CCritSec* filterLock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, IUnknown; E_NOINTERFACE else.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter. Pause from stopped activates every connected pin, Stop deactivates them;
    // Run pauses first when stopped and records the stream start time.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;  // VFW_E_NOT_FOUND for others
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;  // E_NOTIMPL

    // IAMovieSetup: registers GetSetupData() with the system filter mapper; S_FALSE when the
    // filter has no setup data.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Sends an event to the graph; E_NOTIMPL while the filter is in no graph.
    HRESULT NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2);

    bool IsStopped() const { return m_State == State_Stopped; }
    bool IsActive() const { return m_State != State_Stopped; }
    CCritSec* FilterLock() const { return m_pLock; }
    // The pin set's version: a derived filter that adds or drops pins bumps it, and open
    // pin enumerations then report VFW_E_ENUM_OUT_OF_SYNC.
    LONG GetPinVersion() const { return m_pinVersion.load(); }
    void IncrementPinVersion() { ++m_pinVersion; }

protected:
    // Written under the filter lock; read on any thread (GetState, the pins' checks).
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    REFERENCE_TIME m_tStart = 0;
    IFilterGraph* m_pGraph = nullptr;    // not counted, see above; under m_csInfo
    IMediaEventSink* m_pSink = nullptr;  // not counted; under m_csInfo

    // Restores the stopped state after a pause that failed part way: every connected pin
    // inactive again.
    void DeactivatePins();

    CCritSec* const m_pLock;
    // Guards the clock and the graph membership. Other filters read them from their own
    // threads (the filter info, the sync source), so these calls do not wait for the filter
    // lock; a leaf lock, held only to copy the values.
    mutable CCritSec m_csInfo;
    const CLSID m_clsid;
    kf::ComPtr<IReferenceClock> m_pClock;  // under m_csInfo
    WCHAR m_graphName[MAX_FILTER_NAME] = {};

private:
    std::atomic<LONG> m_pinVersion{1};
};
