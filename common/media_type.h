// CMediaType, an AM_MEDIA_TYPE that owns its format block and its pUnk reference, and the
// free helpers for media types handed across COM (allocated with CoTaskMemAlloc).
#pragma once
#include <windows.h>
#include <strmif.h>
#include <amvideo.h>
#include <uuids.h>
#include "handles.h"

// Releases what the type owns (format block, pUnk) and leaves it with neither.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the type and the block it lives in; for types that IEnumMediaTypes::Next handed out.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc'ed deep copy, or nullptr when memory runs out or src is null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// Deep copy into an uninitialised dst: E_POINTER, E_OUTOFMEMORY (dst then has no format).
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();  // all zero: GUID_NULL types, no format
    explicit CMediaType(const GUID* majorType);
    // Copies cannot report failure: when the format block cannot be allocated the copy is
    // left empty (GUID_NULL major type), which every CheckMediaType refuses.
    CMediaType(const CMediaType& other);
    CMediaType(const AM_MEDIA_TYPE& other);
    ~CMediaType();
    CMediaType& operator=(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);

    // Deep copy; on E_OUTOFMEMORY this type keeps what it had.
    HRESULT Set(const AM_MEDIA_TYPE& other);

    // Same major type, subtype, format type, format length and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }
    // True when every field that is set (not GUID_NULL) in partial equals ours.
    bool MatchesPartial(const AM_MEDIA_TYPE& partial) const;
    bool IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    // A non-zero size marks the samples fixed size; zero marks them variable.
    void SetSampleSize(ULONG size);
    // Replaces the format block by a copy of length bytes; false when memory runs out.
    bool SetFormat(const BYTE* format, ULONG length);
    // A zeroed format block of length bytes, owned by this type; nullptr when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Drops the format block; the format type is left as it is.
    void ResetFormatBuffer();
};

namespace kf {

// A media type handed out by a pin or a sample (CreateMediaType's kind), freed with its format
// block by DeleteMediaType.
struct MediaTypeTraits : NullIsInvalid<AM_MEDIA_TYPE*> {
    static void Close(AM_MEDIA_TYPE* type) { DeleteMediaType(type); }
};
using UniqueMediaType = UniqueHandle<AM_MEDIA_TYPE*, MediaTypeTraits>;

}  // namespace kf
