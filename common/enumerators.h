// CEnumPins and CEnumMediaTypes: the enumerators the filters and pins hand out. Each is a COM
// object of its own and holds a reference on the filter (through the filter or pin it
// enumerates).
#pragma once
#include "base_pin.h"

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // A fresh enumeration, or a copy of other's position (for Clone).
    explicit CEnumPins(CBaseFilter* filter, const CEnumPins* other = nullptr);
    ~CEnumPins() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // VFW_E_ENUM_OUT_OF_SYNC once the filter's pins changed; Reset resynchronises.
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    CBaseFilter* const m_pFilter;  // counted through its IBaseFilter
    int m_position = 0;
    LONG m_version = 0;
};

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    explicit CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* other = nullptr);
    ~CEnumMediaTypes() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Types from the pin's GetMediaType, each handed out with CreateMediaType.
    STDMETHODIMP Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    CBasePin* const m_pPin;  // counted (on its filter)
    int m_position = 0;
};
