#pragma once

// The desktop's windows and keyboard as the System commands need them: the
// top-level windows with their titles, a character posted to one window, a
// key event injected into the system input, and the keyboard state. On this
// platform they are X11 (EWMH window list, libxdo, XTest); without an X
// display every operation fails with a text that says why.

#include <QChar>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct TTopWindow {
    std::uint64_t fiId = 0;
    QString fsTitle;
    bool fbVisible = false;
    bool fbMinimized = false;
    std::int64_t fiPid = 0; // _NET_WM_PID; 0 when the window does not say
};

class TDesktop
{
public:
    virtual ~TDesktop() = default;

    // In the order of the window list; false with aError without a display.
    virtual bool TopWindows(std::vector<TTopWindow> &aWindows, QString &aError) = 0;
    // A synthetic key event carrying the character, sent to that window only.
    virtual bool PostChar(std::uint64_t aWindow, char32_t aChar, QString &aError) = 0;
    // One key event of the keysym into the system input.
    virtual bool InjectKey(unsigned aKeysym, bool bPressed, QString &aError) = 0;
    virtual bool KeyDown(unsigned aKeysym) = 0;
    virtual bool ActiveWindow(std::uint64_t &aWindow) = 0;
    virtual bool Activate(std::uint64_t aWindow) = 0;
    virtual bool Minimize(std::uint64_t aWindow) = 0;

    // The X11 desktop, unless a test put another one in its place.
    static TDesktop *Current();
    // Returns the previous one; null restores the X11 desktop.
    static std::unique_ptr<TDesktop> Replace(std::unique_ptr<TDesktop> aDesktop);
};

enum EFindWindow { fwFound, fwNotFound, fwNoDesktop };

// The first top-level window, visible or minimized, whose whole title equals
// aTitle (case-sensitive). aError says why there is no desktop.
EFindWindow FindTopWindow(const QString &aTitle, TTopWindow &aWindow, QString &aError);

// Class-level keyboard operations on the system input.
class TSysKeyboard
{
public:
    TSysKeyboard() = delete;

    // A key-down (pressed) or key-up event of the virtual key.
    static bool Key(std::uint8_t aKeyCode, bool bPressed, QString *aError = nullptr);
    // The same for the key that types the character.
    static bool Key(QChar aChar, bool bPressed, QString *aError = nullptr);
    static bool CtrlDown();
    static bool ShiftDown();
    static bool AltDown();
};
