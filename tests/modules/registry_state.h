// Reading back what registration left in the registry: whole subtrees as comparable text, the
// filter mapper's record of a filter (IFilterMapper2's binary filter data and the legacy
// mapper's pin keys), and running regsvr32.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// The subtree below HKEY_CLASSES_ROOT\path, keys and values sorted, or "" when it is missing.
std::wstring DumpClassesTree(const std::wstring& path);

// The key IFilterMapper2 keeps a filter registered without a category under.
std::wstring MapperInstanceKey(REFCLSID clsid);

struct PinRecord {
    DWORD flags = 0;
    std::vector<std::pair<GUID, GUID>> types;  // major, minor
};
struct FilterRecord {
    DWORD merit = 0;
    std::vector<PinRecord> pins;
};
// Decodes the mapper's filter data for clsid; false when there is none or it is malformed.
bool ReadMapperRecord(REFCLSID clsid, FilterRecord& record);
// The legacy mapper's keys for clsid, in the same form; false when it has none.
bool ReadLegacyRecord(REFCLSID clsid, FilterRecord& record);

// Whether IFilterMapper2 lists clsid among the filters of at least the given merit with an
// RGB24 video input and output.
bool MapperFinds(REFCLSID clsid, DWORD merit);

// regsvr32's exit code for "/s [/u] path".
DWORD RunRegsvr32(const std::wstring& path, bool unregister);
