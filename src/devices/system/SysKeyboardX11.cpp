// The desktop on X11. Every operation opens its own connection: a display
// that went away (or came back) between two steps is simply seen as it is.

#include "devices/system/SysKeyboard.h"

#include "foundation/Format.h"

#include <QByteArray>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
extern "C" {
#include <xdo.h>
}

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// A window that vanishes while it is looked at is not worth a process exit,
// which is what Xlib's default handler does.
int IgnoreXError(Display *, XErrorEvent *)
{
    // Xlib ignores the returned value. Calls that wait for a reply still report the failure
    // through their own status, which the methods below test.
    return 0;
}

// One display connection for the length of a scope. Ok() has to be asked first: the other methods
// use fDisplay unchecked, and it is null when the constructor failed. The destructor cleans up on
// every return path of the caller.
class TXConnection
{
public:
    TXConnection()
    {
        const char *name = std::getenv("DISPLAY");
        // A DISPLAY that is set but empty counts as not set.
        if (!name || !*name) {
            const char *wayland = std::getenv("WAYLAND_DISPLAY");
            fsError = wayland && *wayland
                ? QStringLiteral("No X display: this Wayland session offers no XWayland (DISPLAY is not set)!")
                : QStringLiteral("No X display: DISPLAY is not set!");
            return;
        }
        // A busy server refuses a connection now and then; it is asked again.
        for (int attempt = 0; attempt < 5 && !fDisplay; ++attempt) {
            // Five attempts with a pause before all but the first add at most about 80 ms of
            // waiting to a failure.
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fDisplay = XOpenDisplay(nullptr);
        }
        if (!fDisplay) {
            fsError = Format(QStringLiteral("Cannot open X display \"%s\"!"), { QString::fromLocal8Bit(name) });
            return;
        }
        // The handler belongs to the whole process, not to this display, so the previous one is
        // kept and put back by the destructor. It is replaced only once the display is open, which
        // is why the destructor can leave early without one.
        fPrevious = XSetErrorHandler(IgnoreXError);
    }
    ~TXConnection()
    {
        if (!fDisplay)
            return;
        // Errors of requests still under way arrive during this sync, while IgnoreXError is in
        // place. Putting the previous handler back any earlier could let a late error reach Xlib's
        // default one and end the process.
        XSync(fDisplay, False);
        XCloseDisplay(fDisplay);
        XSetErrorHandler(fPrevious);
    }
    TXConnection(const TXConnection &) = delete;
    TXConnection &operator=(const TXConnection &) = delete;

    // aError is overwritten in either case, so a successful call leaves it empty.
    bool Ok(QString &aError) const
    {
        aError = fsError;
        return fDisplay != nullptr;
    }
    Display *Dpy() const { return fDisplay; }
    Window Root() const { return DefaultRootWindow(fDisplay); }
    // False creates an atom the server does not know yet, so a property no client has used is
    // simply found to be absent.
    Atom Intern(const char *aName) const { return XInternAtom(fDisplay, aName, False); }

    // The items of a 32-bit property (windows, atoms, cardinals).
    std::vector<unsigned long> Longs(Window aWindow, const char *aProperty, Atom aType) const
    {
        std::vector<unsigned long> items;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // The limit of 65536 counts 32-bit units. A missing property or one of another type gives
        // no items, so callers only have to test for an empty list.
        if (XGetWindowProperty(
                fDisplay, aWindow, Intern(aProperty), 0, 65536, False, aType, &actual, &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            // Xlib hands out items of format 32 as C longs, which take 8 bytes each on 64-bit
            // systems. Reading them as 32-bit integers would give wrong values there.
            const auto *values = reinterpret_cast<const unsigned long *>(data);
            items.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return items;
    }

    QString Utf8Property(Window aWindow, const char *aProperty) const
    {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        QString text;
        if (XGetWindowProperty(fDisplay, aWindow, Intern(aProperty), 0, 65536, False, Intern("UTF8_STRING"), &actual,
                &format, &count, &after, &data)
                == Success
            && data && format == 8)
            text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        if (data)
            XFree(data);
        return text;
    }

    // _NET_WM_NAME, else the classic WM_NAME in whatever encoding it carries.
    QString Title(Window aWindow) const
    {
        QString title = Utf8Property(aWindow, "_NET_WM_NAME");
        if (!title.isEmpty())
            return title;
        XTextProperty property = {};
        // Without a WM_NAME there is nothing to free yet, and the title stays empty.
        if (!XGetWMName(fDisplay, aWindow, &property) || !property.value)
            return title;
        char **list = nullptr;
        int count = 0;
        // A positive result counts characters that could not be converted and still comes with a
        // list; only negative values are errors. The list is in the encoding of the locale. When
        // the conversion fails, the raw bytes are read as Latin-1. List and property value are
        // separate allocations, each freed below.
        if (XmbTextPropertyToTextList(fDisplay, &property, &list, &count) >= Success && list && count > 0)
            title = QString::fromLocal8Bit(list[0]);
        else
            title = QString::fromLatin1(reinterpret_cast<const char *>(property.value), int(property.nitems));
        if (list)
            XFreeStringList(list);
        XFree(property.value);
        return title;
    }

    // Asks for the EWMH hidden state first and then for the older WM_STATE, whose first item is
    // the state and whose type is an atom of the same name. A window with neither is not
    // minimized.
    bool Minimized(Window aWindow) const
    {
        const Atom hidden = Intern("_NET_WM_STATE_HIDDEN");
        for (unsigned long state : Longs(aWindow, "_NET_WM_STATE", XA_ATOM))
            if (state == hidden)
                return true;
        const std::vector<unsigned long> wmState = Longs(aWindow, "WM_STATE", Intern("WM_STATE"));
        return !wmState.empty() && wmState[0] == IconicState;
    }

    // The window manager's client list; without a window manager the
    // children of the root window, topmost first.
    std::vector<unsigned long> TopLevel() const
    {
        // The order matters to callers: FindTopWindow takes the first window whose title matches.
        std::vector<unsigned long> windows = Longs(Root(), "_NET_CLIENT_LIST", XA_WINDOW);
        if (!windows.empty())
            return windows;
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(fDisplay, Root(), &root, &parent, &children, &count) && children) {
            // XQueryTree lists the children from bottom to top, hence the walk from the end. The
            // unsigned index runs from count down to 1, because a test for i >= 0 would never
            // fail.
            for (unsigned int i = count; i > 0; --i)
                windows.push_back(children[i - 1]);
            XFree(children);
        }
        return windows;
    }

private:
    Display *fDisplay = nullptr;
    XErrorHandler fPrevious = nullptr;
    QString fsError;
};

// Control characters travel as the keys that type them.
const char *ControlKeyName(char32_t aChar)
{
    switch (aChar) {
    case 8:
        return "BackSpace";
    case 9:
        return "Tab";
    case 10:
        return "Linefeed";
    case 13:
        return "Return";
    case 27:
        return "Escape";
    case 127:
        return "Delete";
    // Null sends PostChar on to its test for printable characters.
    default:
        return nullptr;
    }
}

// Has no fields of its own. Each operation holds its TXConnection as a local variable and gives up
// when Ok() fails.
class TX11Desktop : public TDesktop
{
public:
    bool TopWindows(std::vector<TTopWindow> &aWindows, QString &aError) override
    {
        // Cleared before connecting, so a failure does not leave the windows of an earlier call in
        // the list.
        aWindows.clear();
        TXConnection x;
        if (!x.Ok(aError))
            return false;
        for (unsigned long id : x.TopLevel()) {
            XWindowAttributes attributes = {};
            if (!XGetWindowAttributes(x.Dpy(), id, &attributes))
                continue; // gone meanwhile
            TTopWindow window;
            window.fiId = id;
            window.fsTitle = x.Title(id);
            // IsViewable means that the window and all its ancestors are mapped. A window that is
            // mapped inside an unmapped parent does not count as visible.
            window.fbVisible = attributes.map_state == IsViewable;
            window.fbMinimized = x.Minimized(id);
            const std::vector<unsigned long> pid = x.Longs(id, "_NET_WM_PID", XA_CARDINAL);
            window.fiPid = pid.empty() ? 0 : std::int64_t(pid[0]);
            aWindows.push_back(window);
        }
        return true;
    }

    bool PostChar(std::uint64_t aWindow, char32_t aChar, QString &aError) override
    {
        TXConnection x;
        if (!x.Ok(aError))
            return false;
        // The last argument, 0, leaves the display open in xdo_free. It belongs to x, whose
        // destructor closes it, and would otherwise be closed twice.
        xdo_t *xdo = xdo_new_with_opened_display(x.Dpy(), nullptr, 0);
        if (!xdo) {
            aError = QStringLiteral("Cannot prepare keys for X display!");
            return false;
        }
        // Starts as an error so that a control character without a key name, such as 7, fails
        // instead of passing as sent.
        int result = XDO_ERROR;
        if (const char *key = ControlKeyName(aChar))
            result = xdo_send_keysequence_window(xdo, Window(aWindow), key, 0);
        else if (aChar >= 32)
            result = xdo_enter_text_window(xdo, Window(aWindow), QString::fromUcs4(&aChar, 1).toUtf8().constData(), 0);
        xdo_free(xdo);
        if (result != XDO_SUCCESS) {
            aError = Format(QStringLiteral("Character 0x%x could not be sent to the window!"), { unsigned(aChar) });
            return false;
        }
        return true;
    }

    bool InjectKey(unsigned aKeysym, bool bPressed, QString &aError) override
    {
        TXConnection x;
        if (!x.Ok(aError))
            return false;
        int event = 0, error = 0, major = 0, minor = 0;
        // The XTest functions may only be used when the server has the extension, so this has to
        // come before the fake event.
        if (!XTestQueryExtension(x.Dpy(), &event, &error, &major, &minor)) {
            aError = QStringLiteral("The X server offers no XTEST extension for key input!");
            return false;
        }
        // Keysyms name symbols, key codes name physical keys, and 0 means that the current layout
        // has no key for the symbol. Only that one key is sent; Shift or Ctrl need events of their
        // own.
        const KeyCode code = XKeysymToKeycode(x.Dpy(), aKeysym);
        if (code == 0) {
            aError = Format(QStringLiteral("No key for keysym 0x%x on this keyboard!"), { aKeysym });
            return false;
        }
        XTestFakeKeyEvent(x.Dpy(), code, bPressed ? True : False, CurrentTime);
        // Xlib buffers requests. The sync sends the event and waits until the server has processed
        // it.
        XSync(x.Dpy(), False);
        return true;
    }

    bool KeyDown(unsigned aKeysym) override
    {
        TXConnection x;
        QString error;
        if (!x.Ok(error))
            return false;
        const KeyCode code = XKeysymToKeycode(x.Dpy(), aKeysym);
        char keys[32] = {};
        XQueryKeymap(x.Dpy(), keys);
        // The key map has one bit for each of 256 key codes. Code 50, for example, is bit 2 of
        // byte 6. A keysym without a key has code 0 and counts as not pressed.
        return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
    }

    bool ActiveWindow(std::uint64_t &aWindow) override
    {
        TXConnection x;
        QString error;
        if (!x.Ok(error))
            return false;
        const std::vector<unsigned long> active = x.Longs(x.Root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // A window manager sets the property to 0 when no window is active; the input focus is
        // asked then too.
        if (!active.empty() && active[0] != 0) {
            aWindow = active[0];
            return true;
        }
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x.Dpy(), &focus, &revert);
        aWindow = focus;
        // None and PointerRoot are special focus values and not windows. aWindow has been written
        // even when this returns false.
        return focus != None && focus != PointerRoot;
    }

    // Asks the window manager (EWMH), and sets the focus for a desktop without one.
    bool Activate(std::uint64_t aWindow) override
    {
        TXConnection x;
        QString error;
        if (!x.Ok(error))
            return false;
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(aWindow);
        event.xclient.message_type = x.Intern("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a pager's request: honoured even for background programs
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x.Dpy(), x.Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // The server refuses the focus for a window that is not viewable. That error ends in
        // IgnoreXError, so true means that the requests were made, not that the window became
        // active.
        XSetInputFocus(x.Dpy(), Window(aWindow), RevertToParent, CurrentTime);
        return true;
    }

    bool Minimize(std::uint64_t aWindow) override
    {
        TXConnection x;
        QString error;
        if (!x.Ok(error))
            return false;
        // Nonzero means that the request went to the window manager, which may carry it out later
        // or not at all.
        return XIconifyWindow(x.Dpy(), Window(aWindow), DefaultScreen(x.Dpy())) != 0;
    }
};

// Owns the one desktop in use. It is empty until Current() or Replace() fills it.
std::unique_ptr<TDesktop> &Slot()
{
    static std::unique_ptr<TDesktop> desktop;
    return desktop;
}

} // namespace

TDesktop *TDesktop::Current()
{
    // The X11 desktop is made on first use and again after Replace(nullptr). The caller gets a
    // pointer it does not own, which ends with the desktop once Replace has handed that out and
    // the new owner drops it.
    if (!Slot())
        Slot() = std::make_unique<TX11Desktop>();
    return Slot().get();
}

std::unique_ptr<TDesktop> TDesktop::Replace(std::unique_ptr<TDesktop> aDesktop)
{
    // Null when no desktop had been made yet. Passing that null back to Replace later is valid and
    // leads to the X11 desktop again.
    std::unique_ptr<TDesktop> previous = std::move(Slot());
    Slot() = std::move(aDesktop);
    return previous;
}
