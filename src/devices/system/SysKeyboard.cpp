/*
 * Puts key events and window lookups on top of the desktop that TDesktop::Current() returns. A key
 * event starts as a virtual key or a character, becomes an X keysym, and goes through SendKeysym
 * to InjectKey. The state queries take the keysyms of a left and right pair and ask KeyDown for
 * each. Nothing is kept between calls, so a desktop put in place by Replace takes effect with the
 * next one.
 */
#include "devices/system/SysKeyboard.h"

#include "foundation/Format.h"
#include "foundation/VirtualKeys.h"

namespace {

// X keysyms of the left and right keys.
constexpr unsigned ckShiftL = 0xFFE1, ckShiftR = 0xFFE2;
constexpr unsigned ckControlL = 0xFFE3, ckControlR = 0xFFE4;
constexpr unsigned ckAltL = 0xFFE9, ckAltR = 0xFFEA;

bool EitherDown(unsigned aLeft, unsigned aRight)
{
    TDesktop *desktop = TDesktop::Current();
    return desktop->KeyDown(aLeft) || desktop->KeyDown(aRight);
}

bool SendKeysym(unsigned aKeysym, bool bPressed, QString *aError)
{
    // InjectKey needs a string to write to, while callers may pass null for aError.
    QString error;
    const bool ok = TDesktop::Current()->InjectKey(aKeysym, bPressed, error);
    if (aError)
        *aError = error;
    return ok;
}

} // namespace

EFindWindow FindTopWindow(const QString &aTitle, TTopWindow &aWindow, QString &aError)
{
    std::vector<TTopWindow> windows;
    if (!TDesktop::Current()->TopWindows(windows, aError))
        return fwNoDesktop;
    for (const TTopWindow &window : windows) {
        // Untitled windows are skipped, so an empty aTitle finds nothing. aWindow is written only
        // on a match.
        if (!(window.fbVisible || window.fbMinimized) || window.fsTitle.isEmpty())
            continue;
        if (window.fsTitle == aTitle) {
            aWindow = window;
            return fwFound;
        }
    }
    return fwNotFound;
}

bool TSysKeyboard::Key(std::uint8_t aKeyCode, bool bPressed, QString *aError)
{
    const unsigned keysym = VirtualKeys::ToXKeysym(aKeyCode);
    if (keysym == 0) {
        if (aError)
            *aError = Format(QStringLiteral("Virtual key 0x%x has no key on this system!"), { unsigned(aKeyCode) });
        return false;
    }
    return SendKeysym(keysym, bPressed, aError);
}

bool TSysKeyboard::Key(QChar aChar, bool bPressed, QString *aError)
{
    // Latin-1 characters are their own keysyms, the rest lie above 0x01000000.
    const unsigned code = aChar.unicode();
    // For example "A" stays 0x41, and the euro sign, U+20AC, becomes 0x010020AC.
    return SendKeysym(code < 0x100 ? code : 0x01000000u + code, bPressed, aError);
}

bool TSysKeyboard::CtrlDown()
{
    return EitherDown(ckControlL, ckControlR);
}

bool TSysKeyboard::ShiftDown()
{
    return EitherDown(ckShiftL, ckShiftR);
}

bool TSysKeyboard::AltDown()
{
    return EitherDown(ckAltL, ckAltR);
}
