// CSeekingPassThru: seeking calls on an output pin handed to the pin upstream of the filter.
#include "seeking_passthru.h"
#include <cmath>
#include "base_pin.h"

namespace {
constexpr double kUnitsPerSecond = 10000000.0;  // media time is in 100 ns units

LONGLONG ToMediaTime(REFTIME seconds) { return static_cast<LONGLONG>(std::llround(seconds * kUnitsPerSecond)); }
REFTIME ToSeconds(LONGLONG units) { return static_cast<REFTIME>(units) / kUnitsPerSecond; }
}  // namespace

// Looks the upstream seeking interface up and evaluates call on it, or returns the reason
// there is none.
#define KF_FORWARD_SEEKING(call)                         \
    do {                                                 \
        kf::ComPtr<IMediaSeeking> upstream_;             \
        KF_RETURN_IF_FAILED(UpstreamSeeking(upstream_)); \
        return upstream_->call;                          \
    } while (0)

CSeekingPassThru::CSeekingPassThru(IPin* owner, CBasePin* input) : m_owner(owner), m_input(input) {}

// Answering through the owner keeps one COM identity: a client holding IMediaSeeking can query
// back to the pin's other interfaces, and its reference is counted on the pin.
STDMETHODIMP CSeekingPassThru::QueryInterface(REFIID riid, void** ppv) { return m_owner->QueryInterface(riid, ppv); }
STDMETHODIMP_(ULONG) CSeekingPassThru::AddRef() { return m_owner->AddRef(); }
STDMETHODIMP_(ULONG) CSeekingPassThru::Release() { return m_owner->Release(); }

// The peer is looked up afresh for each call and nothing is cached, so a reconnected input is
// followed from the next call on.
HRESULT CSeekingPassThru::UpstreamSeeking(kf::ComPtr<IMediaSeeking>& out) const {
    // The smart pointer keeps the upstream pin referenced while it is queried; afterwards out
    // holds a reference of its own.
    const kf::ComPtr<IPin> peer = m_input ? m_input->ConnectedPeer() : nullptr;
    if (!peer) return VFW_E_NOT_CONNECTED;
    // Whatever error the query gives becomes E_NOTIMPL, and so does a success that leaves out
    // null. Callers can therefore use out without testing it once this returns S_OK.
    if (FAILED(peer->QueryInterface(IID_IMediaSeeking, out.PutVoid())) || !out) return E_NOTIMPL;
    return S_OK;
}

STDMETHODIMP CSeekingPassThru::GetCapabilities(DWORD* p) { KF_FORWARD_SEEKING(GetCapabilities(p)); }
STDMETHODIMP CSeekingPassThru::CheckCapabilities(DWORD* p) { KF_FORWARD_SEEKING(CheckCapabilities(p)); }
STDMETHODIMP CSeekingPassThru::IsFormatSupported(const GUID* f) { KF_FORWARD_SEEKING(IsFormatSupported(f)); }
STDMETHODIMP CSeekingPassThru::QueryPreferredFormat(GUID* f) { KF_FORWARD_SEEKING(QueryPreferredFormat(f)); }
STDMETHODIMP CSeekingPassThru::GetTimeFormat(GUID* f) { KF_FORWARD_SEEKING(GetTimeFormat(f)); }
STDMETHODIMP CSeekingPassThru::IsUsingTimeFormat(const GUID* f) { KF_FORWARD_SEEKING(IsUsingTimeFormat(f)); }
STDMETHODIMP CSeekingPassThru::SetTimeFormat(const GUID* f) { KF_FORWARD_SEEKING(SetTimeFormat(f)); }
STDMETHODIMP CSeekingPassThru::GetDuration(LONGLONG* d) { KF_FORWARD_SEEKING(GetDuration(d)); }
STDMETHODIMP CSeekingPassThru::GetStopPosition(LONGLONG* s) { KF_FORWARD_SEEKING(GetStopPosition(s)); }
STDMETHODIMP CSeekingPassThru::GetCurrentPosition(LONGLONG* c) { KF_FORWARD_SEEKING(GetCurrentPosition(c)); }
STDMETHODIMP CSeekingPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                 const GUID* pSourceFormat) {
    KF_FORWARD_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
STDMETHODIMP CSeekingPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                            DWORD dwStopFlags) {
    KF_FORWARD_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CSeekingPassThru::GetPositions(LONGLONG* c, LONGLONG* s) { KF_FORWARD_SEEKING(GetPositions(c, s)); }
STDMETHODIMP CSeekingPassThru::GetAvailable(LONGLONG* e, LONGLONG* l) { KF_FORWARD_SEEKING(GetAvailable(e, l)); }
STDMETHODIMP CSeekingPassThru::SetRate(double r) { KF_FORWARD_SEEKING(SetRate(r)); }
STDMETHODIMP CSeekingPassThru::GetRate(double* r) { KF_FORWARD_SEEKING(GetRate(r)); }
STDMETHODIMP CSeekingPassThru::GetPreroll(LONGLONG* p) { KF_FORWARD_SEEKING(GetPreroll(p)); }

STDMETHODIMP CSeekingPassThru::GetTypeInfoCount(UINT* pctinfo) {
    // Zero with S_OK is the automation way to say that there is no type information to ask for.
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
STDMETHODIMP CSeekingPassThru::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    // Cleared despite the error, so a caller that ignores the result does not go on to use a stale
    // pointer.
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP CSeekingPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CSeekingPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

namespace {
// Reads one media-time value through getter and hands it out in seconds.
template <class Getter>
HRESULT InSeconds(REFTIME* out, Getter getter) {
    // Tested before the getter runs, so a null pointer costs no upstream call.
    if (!out) return E_POINTER;
    LONGLONG units = 0;
    // On failure the getter's error is returned and the caller's variable stays as it was.
    KF_RETURN_IF_FAILED(getter(&units));
    *out = ToSeconds(units);
    return S_OK;
}

// Answers as OLE automation does: -1 for true, 0 for false.
HRESULT HasCapability(IMediaSeeking* seeking, DWORD capability, LONG* out) {
    if (!out) return E_POINTER;
    DWORD caps = 0;
    // Goes through the object's own forwarding, so an unconnected input is reported as
    // VFW_E_NOT_CONNECTED and not as a capability that is absent.
    KF_RETURN_IF_FAILED(seeking->GetCapabilities(&caps));
    *out = (caps & capability) ? -1 : 0;
    return S_OK;
}
}  // namespace

// The lambda calls this object's own IMediaSeeking method, so the upstream lookup and its error
// codes are the same on both interfaces. The three getters below work alike.
STDMETHODIMP CSeekingPassThru::get_Duration(REFTIME* plength) {
    return InSeconds(plength, [this](LONGLONG* v) { return GetDuration(v); });
}
STDMETHODIMP CSeekingPassThru::get_CurrentPosition(REFTIME* pllTime) {
    return InSeconds(pllTime, [this](LONGLONG* v) { return GetCurrentPosition(v); });
}
STDMETHODIMP CSeekingPassThru::get_StopTime(REFTIME* pllTime) {
    return InSeconds(pllTime, [this](LONGLONG* v) { return GetStopPosition(v); });
}
STDMETHODIMP CSeekingPassThru::get_PrerollTime(REFTIME* pllTime) {
    return InSeconds(pllTime, [this](LONGLONG* v) { return GetPreroll(v); });
}
STDMETHODIMP CSeekingPassThru::put_CurrentPosition(REFTIME llTime) {
    // SetPositions needs an address it may write to, hence the local copy; anything written back
    // is dropped.
    LONGLONG current = ToMediaTime(llTime);
    return SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
STDMETHODIMP CSeekingPassThru::put_StopTime(REFTIME llTime) {
    LONGLONG stop = ToMediaTime(llTime);
    // The mirror case: only the stop position is set, and playback stays where it is.
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
}
// IMediaSeeking can read the preroll but has no method to set it, so there is nothing to forward
// to.
STDMETHODIMP CSeekingPassThru::put_PrerollTime(REFTIME) { return E_NOTIMPL; }
// The rate is a plain ratio, so it needs no conversion between seconds and media time.
STDMETHODIMP CSeekingPassThru::put_Rate(double dRate) { return SetRate(dRate); }
STDMETHODIMP CSeekingPassThru::get_Rate(double* pdRate) { return GetRate(pdRate); }
STDMETHODIMP CSeekingPassThru::CanSeekForward(LONG* pCanSeekForward) {
    return HasCapability(this, AM_SEEKING_CanSeekForwards, pCanSeekForward);
}
STDMETHODIMP CSeekingPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
    return HasCapability(this, AM_SEEKING_CanSeekBackwards, pCanSeekBackward);
}
