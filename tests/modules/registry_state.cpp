// Registry and filter mapper read-back for the registration tests.
#include "registry_state.h"
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>
#include <algorithm>
#include <cstring>
#include "com_ptr.h"
#include "module_support.h"

namespace {

// Reads registration results back by three routes: it dumps key trees as text, decodes the stored
// filter records, and queries the filter mapper through COM. The two record readers, for the
// binary data and for the older per-pin keys, fill the same FilterRecord, so callers can judge
// both alike. Opened keys are held in Key, whose destructor closes them on early returns too; a
// copied Key would close its handle twice, so helpers take the raw handle. RunRegsvr32 stands
// apart: it starts a process and waits for its exit code.
struct Key {
    HKEY handle = nullptr;
    ~Key() {
        if (handle) RegCloseKey(handle);
    }
};

// Enumeration order is not something to rely on, so values and subkeys are collected and sorted
// first; equal trees then give equal text. Data is written byte by byte in decimal, whatever its
// type: a REG_DWORD named Merit holding 1 becomes "Merit 4 1,0,0,0,".
void DumpKey(HKEY key, const std::wstring& name, std::wstring& out) {
    out += L"[" + name + L"]\n";
    std::vector<std::wstring> values;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        // Both lengths go in as buffer sizes and come back as actual sizes, so they are set anew
        // for each value.
        DWORD nameLength = 256;
        BYTE data[4096];
        DWORD dataLength = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) {
            break;
        }
        std::wstring line = std::wstring(valueName) + L" " + std::to_wstring(type) + L" ";
        for (DWORD b = 0; b < dataLength; ++b) line += std::to_wstring(data[b]) + L",";
        values.push_back(line + L"\n");
    }
    std::sort(values.begin(), values.end());
    for (const auto& v : values) out += v;
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t subName[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, subName, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        subkeys.push_back(subName);
    }
    std::sort(subkeys.begin(), subkeys.end());
    for (const auto& sub : subkeys) {
        Key child;
        if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child.handle) == ERROR_SUCCESS) {
            // The child gets its whole path as its name, so the same value under another key gives
            // different text.
            DumpKey(child.handle, name + L"\\" + sub, out);
        }
    }
}

// A missing value leaves 0xFFFFFFFF in data. ReadLegacyRecord compares its flags with 1, so a
// missing flag counts as unset, while a missing merit shows as 0xFFFFFFFF.
DWORD ReadDword(HKEY key, const wchar_t* sub, const wchar_t* value) {
    DWORD data = 0xFFFFFFFF, bytes = sizeof(data);
    RegGetValueW(key, sub, value, RRF_RT_REG_DWORD, nullptr, &data, &bytes);
    return data;
}

bool ParseGuid(const std::wstring& text, GUID& guid) { return CLSIDFromString(text.c_str(), &guid) == S_OK; }

// The names come in enumeration order; a caller that depends on the order sorts them itself.
std::vector<std::wstring> Subkeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    return names;
}

}  // namespace

std::wstring DumpClassesTree(const std::wstring& path) {
    Key key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key.handle) != ERROR_SUCCESS) {
        return L"";
    }
    std::wstring out;
    DumpKey(key.handle, path, out);
    return out;
}

std::wstring MapperInstanceKey(REFCLSID clsid) {
    return ClassKey(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + GuidText(clsid);
}

// The filter data is a version-2 filter record: a header (version, merit, pin count, zero),
// then per pin a 24-byte record with the pin's flags and type count followed by its 16-byte
// type records, which hold offsets of the GUIDs within the same block.
bool ReadMapperRecord(REFCLSID clsid, FilterRecord& record) {
    BYTE data[4096];
    DWORD bytes = sizeof(data);
    if (RegGetValueW(HKEY_CLASSES_ROOT, MapperInstanceKey(clsid).c_str(), L"FilterData", RRF_RT_REG_BINARY, nullptr,
                     data, &bytes) != ERROR_SUCCESS) {
        return false;
    }
    // Copied with memcpy because the block is a plain byte array with no promise of alignment for
    // the fields.
    auto dword = [&](DWORD at, DWORD& out) {
        if (at + 4 > bytes) return false;
        std::memcpy(&out, data + at, 4);
        return true;
    };
    auto guid = [&](DWORD at, GUID& out) {
        if (at + sizeof(GUID) > bytes) return false;
        std::memcpy(&out, data + at, sizeof(GUID));
        return true;
    };
    DWORD version = 0, pins = 0;
    // On a false result record may already hold the merit and some pins, so callers must not use
    // it then.
    if (!dword(0, version) || version != 2 || !dword(4, record.merit) || !dword(8, pins)) return false;
    // The first pin follows the 16-byte header. With one type per pin and no mediums a pin takes
    // 24 + 16 bytes, so two pins start at 16 and 56 and end at 96.
    DWORD at = 16;
    record.pins.clear();
    for (DWORD p = 0; p < pins; ++p) {
        PinRecord pin;
        DWORD types = 0, mediums = 0;
        // Of the pin's 24 bytes only the flags at 4, the type count at 12 and the medium count at
        // 16 are used.
        if (!dword(at + 4, pin.flags) || !dword(at + 12, types) || !dword(at + 16, mediums)) return false;
        at += 24;
        for (DWORD t = 0; t < types; ++t, at += 16) {
            DWORD majorAt = 0, minorAt = 0;
            std::pair<GUID, GUID> type;
            // The offsets count from the start of the block, not from the type record, so several
            // types can share one stored GUID.
            if (!dword(at + 8, majorAt) || !dword(at + 12, minorAt) || !guid(majorAt, type.first) ||
                !guid(minorAt, type.second)) {
                return false;
            }
            pin.types.push_back(type);
        }
        // Medium entries, 4 bytes each, follow the types. They are not decoded but must be stepped
        // over, or the next pin would be read from the wrong place.
        at += 4 * mediums;
        record.pins.push_back(pin);
    }
    return true;
}

bool ReadLegacyRecord(REFCLSID clsid, FilterRecord& record) {
    const std::wstring pinsPath = ClassKey(clsid) + L"\\Pins";
    Key pinsKey;
    // Both places are required: the entry under Filter lists the class as a filter, while its pins
    // are kept below the class key.
    if (!ClassesKeyExists(L"Filter\\" + GuidText(clsid)) ||
        RegOpenKeyExW(HKEY_CLASSES_ROOT, pinsPath.c_str(), 0, KEY_READ, &pinsKey.handle) != ERROR_SUCCESS) {
        return false;
    }
    record.merit = ReadDword(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str(), L"Merit");
    record.pins.clear();
    // Input before Output, as the setup records list them.
    std::vector<std::wstring> names = Subkeys(pinsKey.handle);
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        PinRecord pin;
        // 1 is the value of PINDIR_OUTPUT.
        const bool output = ReadDword(pinsKey.handle, name.c_str(), L"Direction") == 1;
        const bool rendered = ReadDword(pinsKey.handle, name.c_str(), L"IsRendered") == 1;
        const bool zero = ReadDword(pinsKey.handle, name.c_str(), L"AllowedZero") == 1;
        const bool many = ReadDword(pinsKey.handle, name.c_str(), L"AllowedMany") == 1;
        // Rebuilds one flags word from the separate values, so the same expectations fit this form
        // and the binary one.
        pin.flags = (output ? REG_PINFLAG_B_OUTPUT : 0) | (rendered ? REG_PINFLAG_B_RENDERER : 0) |
                    (zero ? REG_PINFLAG_B_ZERO : 0) | (many ? REG_PINFLAG_B_MANY : 0);
        Key types;
        // A pin without a Types key is kept, with an empty list.
        if (RegOpenKeyExW(pinsKey.handle, (name + L"\\Types").c_str(), 0, KEY_READ, &types.handle) == ERROR_SUCCESS) {
            // Types are nested as major\minor, so a major type with two minor ones yields two
            // pairs.
            for (const std::wstring& major : Subkeys(types.handle)) {
                Key minors;
                RegOpenKeyExW(types.handle, major.c_str(), 0, KEY_READ, &minors.handle);
                for (const std::wstring& minor : Subkeys(minors.handle)) {
                    std::pair<GUID, GUID> type;
                    if (!ParseGuid(major, type.first) || !ParseGuid(minor, type.second)) return false;
                    pin.types.push_back(type);
                }
            }
        }
        record.pins.push_back(pin);
    }
    return true;
}

bool MapperFinds(REFCLSID clsid, DWORD merit) {
    kf::ComPtr<IFilterMapper2> mapper;
    // Without the mapper the answer is false as well, so callers cannot tell a missing mapper from
    // a missing filter.
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.PutVoid()))) {
        return false;
    }
    // One pair of major type and subtype, passed for both the input and the output side; the count
    // of 1 in the call means pairs, not GUIDs.
    const GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
    kf::ComPtr<IEnumMoniker> monikers;
    // The match is not exact (the first FALSE), so filters registered for wildcard types can be
    // listed too. The class has to be picked out by its CLSID below.
    if (FAILED(mapper->EnumMatchingFilters(monikers.Put(), 0, FALSE, merit, TRUE, 1, types, nullptr, nullptr, FALSE,
                                           TRUE, 1, types, nullptr, nullptr))) {
        return false;
    }
    bool match = false;
    kf::ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        kf::ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
        VARIANT value;
        VariantInit(&value);
        // Stays null when the entry gives no CLSID string, so such an entry does not match a real
        // class.
        CLSID found = CLSID_NULL;
        if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR) {
            CLSIDFromString(value.bstrVal, &found);
        }
        VariantClear(&value);
        match = match || IsEqualCLSID(found, clsid);
    }
    return match;
}

DWORD RunRegsvr32(const std::wstring& path, bool unregister) {
    // /s suppresses the message boxes, which would hold up an unattended run, and the quotes keep
    // a path with spaces together.
    std::wstring command = std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write to the command line, so it gets the buffer of a local string and
    // not a constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // For example, error 2 (file not found) comes back as 0x10000002.
        return 0x10000000 | GetLastError();  // not an exit code regsvr32 gives
    }
    // Without the wait the exit code would usually read STILL_ACTIVE (259) instead of the result.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}
