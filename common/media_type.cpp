// CMediaType and the media type helpers: deep copies of the format block, freeing, compare.
#include "media_type.h"
#include <cstring>

// Manages the two things a media type owns, a CoTaskMemAlloc'ed format block and a counted pUnk,
// for plain structs and for CMediaType. CopyMediaType duplicates the block and adds a reference;
// FreeMediaType gives both up and nulls the fields, so a repeated call does nothing. CMediaType
// builds on these: copying and assigning go through Set, and the destructor frees. The format
// setters replace the block alone, allocating the new one before the old is dropped.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    *dst = *src;
    // The struct assignment copied src's block pointer; clearing it keeps dst from sharing that
    // block. A src with a length but no block thus yields an empty format.
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            // No reference has been added yet, so the pointer is dropped lest a later
            // FreeMediaType release one that dst does not own.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
        dst->cbFormat = src->cbFormat;
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    if (!src) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    if (FAILED(CopyMediaType(pmt, src))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {}

CMediaType::CMediaType(const GUID* majorType) : AM_MEDIA_TYPE{} {
    if (majorType) majortype = *majorType;
}

// The cast selects the AM_MEDIA_TYPE constructor; without it this one would delegate to itself.
CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

// Zeroed first because Set frees the old contents before storing the copy.
CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{} {
    if (FAILED(Set(other))) *static_cast<AM_MEDIA_TYPE*>(this) = AM_MEDIA_TYPE{};
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& other) { return *this = static_cast<const AM_MEDIA_TYPE&>(other); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    if (FAILED(Set(other))) {
        // Set keeps the old value on failure; emptying it here stops a failed assignment from
        // passing for a successful one.
        FreeMediaType(*this);
        *static_cast<AM_MEDIA_TYPE*>(this) = AM_MEDIA_TYPE{};
    }
    return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
    if (&other == this) return S_OK;
    // A plain struct without a destructor, so the assignment below hands its block and reference
    // to this object.
    AM_MEDIA_TYPE copy;
    const HRESULT hr = CopyMediaType(&copy, &other);
    if (FAILED(hr)) return hr;
    FreeMediaType(*this);
    *static_cast<AM_MEDIA_TYPE*>(this) = copy;
    return S_OK;
}

bool CMediaType::operator==(const CMediaType& other) const {
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype ||
        cbFormat != other.cbFormat) {
        return false;
    }
    return cbFormat == 0 || (pbFormat && other.pbFormat && std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

bool CMediaType::MatchesPartial(const AM_MEDIA_TYPE& partial) const {
    if (partial.majortype != GUID_NULL && partial.majortype != majortype) return false;
    if (partial.subtype != GUID_NULL && partial.subtype != subtype) return false;
    if (partial.formattype != GUID_NULL) {
        if (partial.formattype != formattype || partial.cbFormat != cbFormat) return false;
        if (cbFormat && (!partial.pbFormat || !pbFormat || std::memcmp(partial.pbFormat, pbFormat, cbFormat) != 0)) {
            return false;
        }
    }
    return true;
}

void CMediaType::SetSampleSize(ULONG size) {
    lSampleSize = size;
    bFixedSizeSamples = size != 0;
}

// A zero length or a failed allocation returns nullptr and leaves the old block in place, whereas
// SetFormat drops it for a zero length.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (length == 0 || !format) {
        ResetFormatBuffer();
        return true;
    }
    // Copied before the old block goes: format may point into it.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return false;
    std::memcpy(block, format, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return true;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}
