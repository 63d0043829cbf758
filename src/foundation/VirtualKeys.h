#pragma once

// Key codes in definition files are the virtual-key codes of the Windows
// stations they were written for (0x74 = F5, 0x1B = Esc, 0x20 = blank,
// 0x31 = "1"). One table maps them to Qt keys (key assignments, the key
// hook) and to X keysyms (keys sent to other programs).

#include <QString>
#include <Qt>

namespace VirtualKeys {

struct TKeyRow {
    int Vk;
    int QtKey;
    bool Keypad; // the key lies on the numeric keypad (Qt::KeypadModifier)
    unsigned XKeysym;
    const char *Name;
};

// Every row of the table, for tests and lists.
const TKeyRow *Rows(int &aCount);

// The code for a Qt key event; 0 when the key has none.
int FromQtKey(int aQtKey, Qt::KeyboardModifiers aModifiers);
// The Qt key for a code; false when the code is unknown.
bool ToQtKey(int aVk, int &aQtKey, bool &bKeypad);
// The X keysym for a code; 0 when unknown.
unsigned ToXKeysym(int aVk);
// A readable name ("F5", "Esc", "Num 1"); hexadecimal for unknown codes.
QString Name(int aVk);

} // namespace VirtualKeys
