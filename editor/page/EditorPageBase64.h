#pragma once

// The editor page as one line of standard base64 (RFC 4648, "=" padding, no
// line breaks), NUL-terminated. Generated at build time from editor/page/src.
extern const char EditorPageBase64[];
