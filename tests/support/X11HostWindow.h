#pragma once

// A host's window for editor tests under Xvfb: a plain top-level X11 window
// (not an XEmbed socket, as many Linux hosts offer), with what the tests look
// at: the windows embedded into it, their size, the pixels shown, and a user's
// pointer through the XTest extension. Xlib stays out of this header: its
// macros (None, Bool, Status) clash with GoogleTest.

#include "support/ProcessProbes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace tavrel::test {

// Pixels of a window as 0xRRGGBB.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // How many pixels of the rectangle differ from `other`'s.
    int Differences(const Capture& other, int x, int y, int w, int h) const;
};

class X11HostWindow {
public:
    // What the window does with a window embedded into it.
    enum class Embedding {
        None,   // nothing: it maps nothing and sends nothing (as Ardour's)
        XEmbed, // a strict XEmbed embedder: it reads the child's _XEMBED_INFO
                // as the child is created and gives up on a child without it,
                // tells the child it is embedded, and maps or unmaps the child
                // as its flags say
    };
    // What a strict embedder saw.
    struct EmbedderReport {
        int embedded = 0;           // children taken in
        std::string failure;        // why it gave up on a child, if it did
        bool mappedByHost = false;  // it mapped a child, as its flags asked
        bool mappedByChild = false; // a child was mapped before it mapped it
    };

    // Opens the display named by DISPLAY; Ready() is false without one.
    X11HostWindow(int width = 800, int height = 600, Embedding embedding = Embedding::None);
    ~X11HostWindow();
    X11HostWindow(const X11HostWindow&) = delete;
    X11HostWindow& operator=(const X11HostWindow&) = delete;

    bool Ready() const { return window != 0; }
    unsigned long Id() const { return window; }
    // The window as a VST3 host passes it to IPlugView::attached.
    void* Parent() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)); }

    unsigned Children() const;
    // Size of the first window embedded into ours; false when there is none.
    bool ChildSize(int& width, int& height) const;
    // What the window shows, embedded windows included.
    Capture Grab() const;
    bool SavePng(const std::string& path) const;

    // A user's click (left unless another button is named) and left drag at
    // window coordinates, through XTest.
    void Click(int x, int y, unsigned button = 1) const;
    void Drag(int fromX, int fromY, int toX, int toY) const;

    EmbedderReport Embedder() const;

private:
    void MovePointer(int x, int y) const;
    void RunEmbedder();

    _XDisplay* display = nullptr;
    unsigned long window = 0;
    int width;
    int height;

    // The strict embedder: a connection and a thread of its own, so it reads
    // a new child's property as soon as the server tells it of the child.
    std::thread embedder;
    std::atomic<bool> stopEmbedder{false};
    std::atomic<int> embedderState{0}; // 1 watching, 2 could not start
    mutable std::mutex reportMutex;
    EmbedderReport report;
};

} // namespace tavrel::test
