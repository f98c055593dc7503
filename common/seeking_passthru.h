// CSeekingPassThru: IMediaSeeking and IMediaPosition for a filter's output pin, answered by
// the upstream output pin that feeds the filter's input pin. A renderer asks its peer (our
// output pin) to seek; we hand the call to the pin upstream of us, so the seek reaches the
// source through any chain of our filters.
//
// Not a COM identity: it is a member of the output pin, and its IUnknown methods are the
// pin's (the owner passed to the constructor).
#pragma once
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include "com_ptr.h"

class CBasePin;

class CSeekingPassThru : public IMediaSeeking, public IMediaPosition {
public:
    // owner: the pin that exposes us; input: the pin whose peer answers. No filter lock is
    // taken: a renderer asks for positions from its streaming thread (while it handles end of
    // stream), when an application thread may hold that lock in Stop.
    CSeekingPassThru(IPin* owner, CBasePin* input);
    CSeekingPassThru(const CSeekingPassThru&) = delete;
    CSeekingPassThru& operator=(const CSeekingPassThru&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSeeking: every call goes upstream. VFW_E_NOT_CONNECTED while the input is
    // unconnected, E_NOTIMPL when the upstream pin cannot seek.
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // IDispatch: no type information (E_NOTIMPL); scripting hosts use IMediaSeeking.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IMediaPosition, in seconds, carried over the IMediaSeeking path above in media time
    // (100 ns units), so both interfaces reach the same upstream pin.
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
    STDMETHODIMP put_StopTime(REFTIME llTime) override;
    STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
    STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;
    STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
    STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

private:
    HRESULT UpstreamSeeking(kf::ComPtr<IMediaSeeking>& out) const;

    IPin* const m_owner;
    CBasePin* const m_input;
};
