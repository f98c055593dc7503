// Text to the standard streams: wide strings to a console as they are, to a pipe or a file as
// UTF-8, so messages with non-ASCII paths read right in both places.
#pragma once
#include <windows.h>
#include <string>

namespace host {

enum class Stream { Out, Err };

void Write(Stream stream, const std::wstring& text);
inline void WriteLine(Stream stream, const std::wstring& text) { Write(stream, text + L"\n"); }

}  // namespace host
