// A look at an AVI file's first video stream through the system's AVI file services, before
// any graph is built: it names the format of a video that is not uncompressed RGB24 even where
// the AVI splitter offers no media type for it.
#pragma once
#include <windows.h>
#include <string>

namespace host {

enum class AviVideo { Unknown, None, Rgb24, Other };

// Unknown when AVIFile cannot read the file (the splitter may still); *description names the
// format of an Other video ("MJPG", "uncompressed 32-bit RGB").
AviVideo ProbeAviVideo(const std::wstring& path, std::wstring* description);

}  // namespace host
