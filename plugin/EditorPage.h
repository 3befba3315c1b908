#pragma once

#include <cstddef>

// The editor page, one HTML document with everything inline, as the build embeds it: standard
// base64 without line breaks, ending with a NUL, and the decoded length in bytes.
extern const char kEditorPageBase64[];
extern const std::size_t kEditorPageSize;
