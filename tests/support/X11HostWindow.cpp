/*
 * Gives the editor tests a host window on a fresh Xlib connection: the constructor creates and
 * maps a plain top-level window, and for Embedding::XEmbed it starts a thread with a second
 * connection that watches the window's children and acts as a strict XEmbed embedder. That thread
 * writes what it sees into `report` under `reportMutex`, which Embedder() copies out. Grab,
 * SavePng, Children and ChildSize read the window on the main connection. Click and Drag move the
 * real pointer through XTest, so the child sees genuine input events.
 */
#include "support/X11HostWindow.h"

#include <cairo.h>

#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tavrel::test {

// The rectangle is clipped to both captures, and pixels outside either one are not counted; with
// 10-wide captures, x=8 and w=5 compare only columns 8 and 9.
int Capture::Differences(const Capture& other, int x, int y, int w, int h) const
{
    int count = 0;
    for (int row = y; row < y + h && row < height && row < other.height; ++row)
        for (int col = x; col < x + w && col < width && col < other.width; ++col)
            count += At(col, row) != other.At(col, row) ? 1 : 0;
    return count;
}

// Without a display the window stays 0, so Ready() is false. The embedder thread starts only after
// the window is mapped and synced, so its own connection can use the window's id.
X11HostWindow::X11HostWindow(int width, int height, Embedding embedding) : width(width), height(height)
{
    display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0x202020);
    XMapWindow(display, window);
    XSync(display, False);
    if (embedding == Embedding::XEmbed) {
        embedder = std::thread([this] { RunEmbedder(); });
        // Children created from now on are seen.
        while (embedderState.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The thread is stopped and joined before the window is destroyed, because the embedder reads
// `window` and `report` until it leaves its loop.
X11HostWindow::~X11HostWindow()
{
    stopEmbedder = true;
    if (embedder.joinable())
        embedder.join();
    if (display == nullptr)
        return;
    if (window != 0)
        XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// Only direct children are counted, and 0 is returned when XQueryTree fails. Xlib allocates the
// array, so it must be freed with XFree.
unsigned X11HostWindow::Children() const
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return count;
}

// The first entry of XQueryTree is the bottom-most child in stacking order. Both outputs are
// written even when XGetWindowAttributes fails, and they are then 0.
bool X11HostWindow::ChildSize(int& childWidth, int& childHeight) const
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count) || count == 0) {
        if (children)
            XFree(children);
        return false;
    }
    XWindowAttributes attributes{};
    const bool ok = XGetWindowAttributes(display, children[0], &attributes) != 0;
    XFree(children);
    childWidth = attributes.width;
    childHeight = attributes.height;
    return ok;
}

Capture X11HostWindow::Grab() const
{
    Capture capture;
    // Any failure gives an empty capture with width 0, which SavePng takes as nothing to save.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return capture;
    capture.width = width;
    capture.height = height;
    capture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            capture.pixels[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return capture;
}

bool X11HostWindow::SavePng(const std::string& path) const
{
    const Capture capture = Grab();
    if (capture.pixels.empty())
        return false;
    // CAIRO_FORMAT_RGB24 keeps each pixel as a 32-bit 0xRRGGBB with the top byte unused, so
    // capture values are copied as they are. Rows are addressed by stride because a row may be
    // longer than width × 4 bytes.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, capture.width, capture.height);
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x)
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = capture.At(x, y);
    // Cairo must be told that its data was written directly, or the PNG may not hold those writes.
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

X11HostWindow::EmbedderReport X11HostWindow::Embedder() const
{
    std::lock_guard lock(reportMutex);
    return report;
}

void X11HostWindow::RunEmbedder()
{
    Display* own = XOpenDisplay(nullptr);
    if (own == nullptr) {
        embedderState = 2;
        return;
    }
    const Atom info = XInternAtom(own, "_XEMBED_INFO", False);
    const Atom xembed = XInternAtom(own, "_XEMBED", False);
    constexpr long kMapped = 1;
    // SubstructureNotify on the host window brings CreateNotify, MapNotify and DestroyNotify for
    // its children. The XSync makes sure this selection has reached the server before the
    // constructor's wait ends.
    XSelectInput(own, window, SubstructureNotifyMask);
    XSync(own, False);
    embedderState = 1;

    Window child = 0;
    bool mapAsked = false;
    // The child's flags, or none when the property cannot be read.
    const auto flags = [&](Window w, long& out) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The property's second 32-bit item holds the flags. Xlib hands format-32 data back as an
        // array of long, which is why it is indexed as long.
        const bool ok =
            XGetWindowProperty(own, w, info, 0, 2, False, info, &type, &format, &items, &after, &data) == Success &&
            type == info && format == 32 && items >= 2;
        if (ok)
            out = reinterpret_cast<long*>(data)[1];
        if (data)
            XFree(data);
        return ok;
    };
    const auto follow = [&](long f) {
        // The child is mapped or unmapped only when the flag changes, so repeated notifications
        // with the same flags do nothing. `mapAsked` also lets a MapNotify be told apart as the
        // child's own.
        if ((f & kMapped) != 0 && !mapAsked) {
            mapAsked = true;
            XMapWindow(own, child);
            std::lock_guard lock(reportMutex);
            report.mappedByHost = true;
        } else if ((f & kMapped) == 0 && mapAsked) {
            mapAsked = false;
            XUnmapWindow(own, child);
        }
        XFlush(own);
    };

    while (!stopEmbedder) {
        // Polling instead of blocking in XNextEvent lets the loop notice `stopEmbedder` within
        // about 1 ms.
        if (XPending(own) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        XEvent event;
        XNextEvent(own, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == window && child == 0) {
            const Window created = event.xcreatewindow.window;
            // Property changes are selected before the first read, so a change made after the read
            // still arrives. A child without the property is left unadopted, and a later child can
            // still be taken in.
            XSelectInput(own, created, PropertyChangeMask);
            long f = 0;
            if (!flags(created, f)) {
                std::lock_guard lock(reportMutex);
                report.failure = "XGetWindowProperty for _XEMBED_INFO failed";
                continue;
            }
            child = created;
            XEvent notify{};
            notify.xclient.type = ClientMessage;
            notify.xclient.window = child;
            notify.xclient.message_type = xembed;
            notify.xclient.format = 32;
            notify.xclient.data.l[0] = CurrentTime;
            notify.xclient.data.l[1] = 0; // XEMBED_EMBEDDED_NOTIFY
            notify.xclient.data.l[3] = static_cast<long>(window);
            notify.xclient.data.l[4] = 0; // protocol version
            XSendEvent(own, child, False, NoEventMask, &notify);
            {
                std::lock_guard lock(reportMutex);
                ++report.embedded;
            }
            follow(f);
        } else if (event.type == PropertyNotify && event.xproperty.window == child && event.xproperty.atom == info) {
            long f = 0;
            if (flags(child, f))
                follow(f);
        } else if (event.type == MapNotify && event.xmap.window == child && !mapAsked) {
            std::lock_guard lock(reportMutex);
            report.mappedByChild = true;
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == child) {
            // Forgetting the child lets the next created child be embedded.
            child = 0;
            mapAsked = false;
        }
    }
    XCloseDisplay(own);
}

void X11HostWindow::MovePointer(int x, int y) const
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    // XTestFakeMotionEvent takes root coordinates when the screen is -1, so window coordinates are
    // translated first.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XSync(display, False);
}

void X11HostWindow::Click(int x, int y, unsigned button) const
{
    MovePointer(x, y);
    // The pauses give the client time to handle the motion before the press, and the press before
    // the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

void X11HostWindow::Drag(int fromX, int fromY, int toX, int toY) const
{
    constexpr int kSteps = 10;
    MovePointer(fromX, fromY);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    for (int step = 1; step <= kSteps; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Integer steps end exactly on the target. Going from 0 to 15, the pointer visits 1, 3, 4,
        // 6, 7, 9, 10, 12, 13, 15.
        MovePointer(fromX + (toX - fromX) * step / kSteps, fromY + (toY - fromY) * step / kSteps);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

} // namespace tavrel::test
