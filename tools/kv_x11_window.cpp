// A small X client for tests: one top-level window with the EWMH properties a program sets.
//   kv_x11_window READY_FILE TITLE INSTANCE CLASS [--no-pid] [--pid=N] [--latin1-only]
//                 [--geometry=WxH+X+Y] [--clicks=FILE] [--background=RRGGBB] [--no-frame]
// Sets _NET_WM_NAME (UTF-8) and WM_NAME to TITLE, WM_CLASS to INSTANCE and CLASS, and
// _NET_WM_PID to its own process id (unless --no-pid; --pid=N names another process, as a
// window shown for that process would); with --latin1-only it sets WM_NAME alone, as a STRING.
// --geometry asks the window manager for that size and place (as the user's wish, which it
// keeps); --clicks appends a line "X Y" (on the screen) to FILE for every button press that
// reaches the window; --background fills it with that colour (on a 24-bit true-colour
// screen) instead of white; --no-frame asks the window manager for no title bar or border
// (the Motif hints), so that the window is all the screen shows there. Once the window is mapped it
// writes the window id in decimal to READY_FILE. It then serves events until it is killed;
// retitling is done from outside (xdotool set_window --name).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs(
            "usage: kv_x11_window READY_FILE TITLE INSTANCE CLASS [--no-pid] [--latin1-only]\n",
            stderr);
        return 2;
    }
    bool set_pid = true, latin1_only = false;
    long pid = static_cast<long>(getpid());
    int x = 10, y = 10;
    unsigned width = 320, height = 200;
    bool placed = false;
    const char* clicks = nullptr;
    const char* background = nullptr;
    bool frameless = false;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-pid") == 0) set_pid = false;
        if (std::strncmp(argv[i], "--pid=", 6) == 0) pid = std::atol(argv[i] + 6);
        if (std::strcmp(argv[i], "--latin1-only") == 0) latin1_only = true;
        if (std::strncmp(argv[i], "--geometry=", 11) == 0)
            placed = std::sscanf(argv[i] + 11, "%ux%u+%d+%d", &width, &height, &x, &y) == 4;
        if (std::strncmp(argv[i], "--clicks=", 9) == 0) clicks = argv[i] + 9;
        if (std::strncmp(argv[i], "--background=", 13) == 0) background = argv[i] + 13;
        if (std::strcmp(argv[i], "--no-frame") == 0) frameless = true;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("kv_x11_window: no display\n", stderr);
        return 1;
    }
    const unsigned long fill = background ? std::strtoul(background, nullptr, 16)
                                          : WhitePixel(display, DefaultScreen(display));
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, fill);
    if (placed) {
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = static_cast<int>(width);
        hints.height = static_cast<int>(height);
        XSetWMNormalHints(display, window, &hints);
    }
    std::string title = argv[2];
    if (latin1_only) {
        XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    } else {
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
        XChangeProperty(display, window, net_wm_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XStoreName(display, window, title.c_str());
    }
    if (frameless) {
        // flags: decorations given; decorations: none.
        long motif[5] = {2, 0, 0, 0, 0};
        Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        XChangeProperty(display, window, hints, hints, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(motif), 5);
    }
    XClassHint hint{argv[3], argv[4]};
    XSetClassHint(display, window, &hint);
    if (set_pid) {
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XSelectInput(display, window, StructureNotifyMask | (clicks ? ButtonPressMask : 0));
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    std::ofstream(argv[1]) << window << "\n";
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (clicks && event.type == ButtonPress)
            std::ofstream(clicks, std::ios::app)
                << event.xbutton.x_root << " " << event.xbutton.y_root << "\n";
    }
}
