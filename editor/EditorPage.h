#pragma once

#include <vector>

// Decodes the stored base64 page text (EditorPageBase64) into the NUL-terminated
// UTF-8 text that the web view's load-HTML operation takes.
//
// One pass, one allocation: a zero-filled buffer of three quarters of the text's
// length, one byte longer when the text does not end in padding (the buffer
// would otherwise be filled completely and the page text would not end in a
// zero byte). Decoding stops at the first character outside the standard
// alphabet (padding, NUL, blanks, line breaks, URL-safe "-" and "_") or when the
// buffer is full; bits left over in the last group are dropped. The buffer
// therefore always ends in at least one zero byte.
std::vector<char> DecodeEditorPage(const char* base64Text);
