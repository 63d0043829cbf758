// A program with one window, as Execute starts them: it maps its window,
// takes the focus as many programs do, and only then says which process it
// belongs to (_NET_WM_PID), so whoever watches for it sees it focused.
// Usage: xwindow_client <title> <milliseconds to live>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    Display *display = nullptr;
    for (int attempt = 0; attempt < 20 && !display; ++attempt) {
        if (attempt > 0)
            usleep(20000);
        display = XOpenDisplay(nullptr);
    }
    if (!display)
        return 3;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 60, 0, 0, 0);
    XSelectInput(display, window, StructureNotifyMask);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
        reinterpret_cast<const unsigned char *>(argv[1]), int(std::strlen(argv[1])));
    XMapWindow(display, window);
    XEvent event;
    do
        XWindowEvent(display, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const long pid = long(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char *>(&pid), 1);
    XSync(display, False);
    usleep(useconds_t(std::atoi(argv[2])) * 1000u);
    XCloseDisplay(display);
    return 0;
}
