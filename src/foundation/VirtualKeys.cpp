#include "VirtualKeys.h"

#include <array>
#include <vector>

namespace VirtualKeys {

namespace {

std::vector<TKeyRow> BuildTable()
{
    std::vector<TKeyRow> t = {
        { 0x08, Qt::Key_Backspace, false, 0xFF08, "Backspace" },
        { 0x09, Qt::Key_Tab, false, 0xFF09, "Tab" },
        { 0x0C, Qt::Key_Clear, false, 0xFF0B, "Clear" },
        { 0x0D, Qt::Key_Return, false, 0xFF0D, "Enter" },
        { 0x10, Qt::Key_Shift, false, 0xFFE1, "Shift" },
        { 0x11, Qt::Key_Control, false, 0xFFE3, "Ctrl" },
        { 0x12, Qt::Key_Alt, false, 0xFFE9, "Alt" },
        { 0x13, Qt::Key_Pause, false, 0xFF13, "Pause" },
        { 0x14, Qt::Key_CapsLock, false, 0xFFE5, "Caps Lock" },
        { 0x1B, Qt::Key_Escape, false, 0xFF1B, "Esc" },
        { 0x20, Qt::Key_Space, false, 0x0020, "Space" },
        { 0x21, Qt::Key_PageUp, false, 0xFF55, "Page Up" },
        { 0x22, Qt::Key_PageDown, false, 0xFF56, "Page Down" },
        { 0x23, Qt::Key_End, false, 0xFF57, "End" },
        { 0x24, Qt::Key_Home, false, 0xFF50, "Home" },
        { 0x25, Qt::Key_Left, false, 0xFF51, "Left" },
        { 0x26, Qt::Key_Up, false, 0xFF52, "Up" },
        { 0x27, Qt::Key_Right, false, 0xFF53, "Right" },
        { 0x28, Qt::Key_Down, false, 0xFF54, "Down" },
        { 0x29, Qt::Key_Select, false, 0xFF60, "Select" },
        { 0x2A, Qt::Key_Printer, false, 0xFF61, "Print" },
        { 0x2B, Qt::Key_Execute, false, 0xFF62, "Execute" },
        { 0x2C, Qt::Key_Print, false, 0xFF61, "Print Screen" },
        { 0x2D, Qt::Key_Insert, false, 0xFF63, "Insert" },
        { 0x2E, Qt::Key_Delete, false, 0xFFFF, "Delete" },
        { 0x2F, Qt::Key_Help, false, 0xFF6A, "Help" },
        { 0x5B, Qt::Key_Meta, false, 0xFFEB, "Win" },
        { 0x5D, Qt::Key_Menu, false, 0xFF67, "Menu" },
        { 0x5F, Qt::Key_Sleep, false, 0x1008FF2F, "Sleep" },
        { 0x6A, Qt::Key_Asterisk, true, 0xFFAA, "Num *" },
        { 0x6B, Qt::Key_Plus, true, 0xFFAB, "Num +" },
        { 0x6C, Qt::Key_Comma, true, 0xFFAC, "Num Separator" },
        { 0x6D, Qt::Key_Minus, true, 0xFFAD, "Num -" },
        { 0x6E, Qt::Key_Period, true, 0xFFAE, "Num ." },
        { 0x6F, Qt::Key_Slash, true, 0xFFAF, "Num /" },
        { 0x90, Qt::Key_NumLock, false, 0xFF7F, "Num Lock" },
        { 0x91, Qt::Key_ScrollLock, false, 0xFF14, "Scroll Lock" },
        { 0xBA, Qt::Key_Semicolon, false, 0x003B, ";" },
        { 0xBB, Qt::Key_Equal, false, 0x003D, "=" },
        { 0xBC, Qt::Key_Comma, false, 0x002C, "," },
        { 0xBD, Qt::Key_Minus, false, 0x002D, "-" },
        { 0xBE, Qt::Key_Period, false, 0x002E, "." },
        { 0xBF, Qt::Key_Slash, false, 0x002F, "/" },
        { 0xC0, Qt::Key_QuoteLeft, false, 0x0060, "`" },
        { 0xDB, Qt::Key_BracketLeft, false, 0x005B, "[" },
        { 0xDC, Qt::Key_Backslash, false, 0x005C, "\\" },
        { 0xDD, Qt::Key_BracketRight, false, 0x005D, "]" },
        { 0xDE, Qt::Key_Apostrophe, false, 0x0027, "'" },
    };
    static const std::array<const char *, 10> digits = { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" };
    static const std::array<const char *, 10> numDigits
        = { "Num 0", "Num 1", "Num 2", "Num 3", "Num 4", "Num 5", "Num 6", "Num 7", "Num 8", "Num 9" };
    for (int i = 0; i < 10; ++i) {
        t.push_back({ 0x30 + i, Qt::Key_0 + i, false, 0x30u + unsigned(i), digits[i] });
        t.push_back({ 0x60 + i, Qt::Key_0 + i, true, 0xFFB0u + unsigned(i), numDigits[i] });
    }
    static const char *const letters[] = { "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
        "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z" };
    for (int i = 0; i < 26; ++i)
        t.push_back({ 0x41 + i, Qt::Key_A + i, false, 0x61u + unsigned(i), letters[i] });
    static const char *const functionKeys[] = { "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11",
        "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24" };
    for (int i = 0; i < 24; ++i)
        t.push_back({ 0x70 + i, Qt::Key_F1 + i, false, 0xFFBEu + unsigned(i), functionKeys[i] });
    return t;
}

const std::vector<TKeyRow> &Table()
{
    // Built once at the first call. Since the vector is const and never grows, row pointers handed
    // out by FindVk and Rows stay valid.
    static const std::vector<TKeyRow> table = BuildTable();
    return table;
}

const TKeyRow *FindVk(int aVk)
{
    for (const TKeyRow &row : Table())
        if (row.Vk == aVk)
            return &row;
    return nullptr;
}

} // namespace

const TKeyRow *Rows(int &aCount)
{
    // The rows lie one behind the other, so the caller may index the returned pointer from 0 to
    // aCount - 1. The table keeps ownership.
    aCount = int(Table().size());
    return Table().data();
}

int FromQtKey(int aQtKey, Qt::KeyboardModifiers aModifiers)
{
    const bool keypad = aModifiers.testFlag(Qt::KeypadModifier);
    // The keypad's Enter is the same key code as the main Enter.
    if (aQtKey == Qt::Key_Enter)
        return 0x0D;
    // A shifted "=" arrives as "+"; the key is the same.
    if (aQtKey == Qt::Key_Plus && !keypad)
        return 0xBB;
    // A row with the right key but the other keypad flag is remembered and used only if no exact
    // one turns up. Minus finds both: 0xBD on the main block, 0x6D on the keypad. Home sent with
    // the keypad flag has just its main row and still gives 0x24.
    const TKeyRow *fallback = nullptr;
    for (const TKeyRow &row : Table()) {
        if (row.QtKey != aQtKey)
            continue;
        if (row.Keypad == keypad)
            return row.Vk;
        fallback = &row;
    }
    return fallback != nullptr ? fallback->Vk : 0;
}

// On false both output parameters keep what the caller had in them.
bool ToQtKey(int aVk, int &aQtKey, bool &bKeypad)
{
    const TKeyRow *row = FindVk(aVk);
    if (row == nullptr)
        return false;
    aQtKey = row->QtKey;
    bKeypad = row->Keypad;
    return true;
}

unsigned ToXKeysym(int aVk)
{
    const TKeyRow *row = FindVk(aVk);
    return row != nullptr ? row->XKeysym : 0;
}

QString Name(int aVk)
{
    const TKeyRow *row = FindVk(aVk);
    // Unknown codes are padded to two digits, so code 7 reads "0x07".
    return row != nullptr ? QString::fromLatin1(row->Name) : QStringLiteral("0x%1").arg(aVk, 2, 16, QLatin1Char('0'));
}

} // namespace VirtualKeys
