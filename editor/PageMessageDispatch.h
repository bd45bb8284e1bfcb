#pragma once

#include <cstddef>

namespace tavrel::framework {
class PluginBase;
}

// Handles one message the page posted (UTF-8 JSON text, read up to its first
// NUL or size bytes): parameter values, gestures, arbitrary messages, MIDI and
// keys go to the framework. Nothing thrown while reading a message leaves here:
// a message with a missing or mistyped member is dropped. Main thread.
void DispatchPageMessage(tavrel::framework::PluginBase& plugin, const char* text, std::size_t size);

// The framework's key code for a browser key code; 0 for keys the editor does not know.
int MapPageKeyCode(int pageKeyCode);
