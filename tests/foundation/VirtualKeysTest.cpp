#include "foundation/VirtualKeys.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Codes 0x31 and 0x61 both belong to Qt::Key_1, and only keypad tells them apart. Letters carry
// the lower-case keysym: code 0x41 goes with keysym 0x61.
struct TKeyCase {
    const char *name;
    int vk;
    int qtKey;
    bool keypad;
    unsigned keysym;
};

TEST(VirtualKeysTest, CodesOfDefinitionFilesBothWays)
{
    const std::vector<TKeyCase> rows = {
        { "f5", 0x74, Qt::Key_F5, false, 0xFFC2 },
        { "f24", 0x87, Qt::Key_F24, false, 0xFFD5 },
        { "escape", 0x1B, Qt::Key_Escape, false, 0xFF1B },
        { "blank", 0x20, Qt::Key_Space, false, 0x20 },
        { "digit_one", 0x31, Qt::Key_1, false, 0x31 },
        { "letter_a", 0x41, Qt::Key_A, false, 0x61 },
        { "letter_z", 0x5A, Qt::Key_Z, false, 0x7A },
        { "enter", 0x0D, Qt::Key_Return, false, 0xFF0D },
        { "keypad_one", 0x61, Qt::Key_1, true, 0xFFB1 },
        { "keypad_zero", 0x60, Qt::Key_0, true, 0xFFB0 },
        { "keypad_plus", 0x6B, Qt::Key_Plus, true, 0xFFAB },
        { "keypad_minus", 0x6D, Qt::Key_Minus, true, 0xFFAD },
        { "keypad_decimal", 0x6E, Qt::Key_Period, true, 0xFFAE },
        { "keypad_divide", 0x6F, Qt::Key_Slash, true, 0xFFAF },
        { "main_minus", 0xBD, Qt::Key_Minus, false, 0x2D },
        { "page_down", 0x22, Qt::Key_PageDown, false, 0xFF56 },
    };
    for (const TKeyCase &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VirtualKeys::FromQtKey(row.qtKey, row.keypad ? Qt::KeypadModifier : Qt::NoModifier), row.vk);
        int qtKey = 0;
        bool keypad = !row.keypad;
        ASSERT_TRUE(VirtualKeys::ToQtKey(row.vk, qtKey, keypad));
        EXPECT_EQ(qtKey, row.qtKey);
        EXPECT_EQ(keypad, row.keypad);
        EXPECT_EQ(VirtualKeys::ToXKeysym(row.vk), row.keysym);
    }
}

TEST(VirtualKeysTest, SpecialEvents)
{
    // Qt has separate keys for the main and the keypad Enter, but both lead to code 0x0D.
    EXPECT_EQ(VirtualKeys::FromQtKey(Qt::Key_Enter, Qt::KeypadModifier), 0x0D);
    // Without the keypad flag, plus is the key of the main block, not 0x6B.
    EXPECT_EQ(VirtualKeys::FromQtKey(Qt::Key_Plus, Qt::ShiftModifier), 0xBB);
    // Modifiers other than the keypad do not change the key.
    EXPECT_EQ(VirtualKeys::FromQtKey(Qt::Key_F5, Qt::ControlModifier), 0x74);
    // A keypad flag on a key the keypad lacks still finds the key.
    EXPECT_EQ(VirtualKeys::FromQtKey(Qt::Key_Home, Qt::KeypadModifier), 0x24);
    // Zero stands for a key without a code. In the other direction an unknown code gives false,
    // keysym 0 and its hex text as the name.
    EXPECT_EQ(VirtualKeys::FromQtKey(Qt::Key_unknown, Qt::NoModifier), 0);
    int qtKey = 0;
    bool keypad = false;
    EXPECT_FALSE(VirtualKeys::ToQtKey(0xFF, qtKey, keypad));
    EXPECT_EQ(VirtualKeys::ToXKeysym(0xFF), 0u);
    EXPECT_EQ(VirtualKeys::Name(0x74), QStringLiteral("F5"));
    EXPECT_EQ(VirtualKeys::Name(0x61), QStringLiteral("Num 1"));
    EXPECT_EQ(VirtualKeys::Name(0xFF), QStringLiteral("0xff"));
}

TEST(VirtualKeysTest, EveryCodeAppearsOnceAndEveryQtKeyMapsBack)
{
    int count = 0;
    const VirtualKeys::TKeyRow *rows = VirtualKeys::Rows(count);
    std::set<int> codes;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].Name);
        // insert reports false in second when the code is already in the set.
        EXPECT_TRUE(codes.insert(rows[i].Vk).second) << "duplicate code " << rows[i].Vk;
        const int back = VirtualKeys::FromQtKey(rows[i].QtKey, rows[i].Keypad ? Qt::KeypadModifier : Qt::NoModifier);
        // Two codes share one Qt key only where Windows has two keys for it.
        if (back != rows[i].Vk) {
            // FromQtKey can return only one code for a shared Qt key. A new row that hides behind
            // another fails here unless its code is added.
            EXPECT_TRUE(rows[i].Vk == 0x2A || rows[i].Vk == 0x6C) << "code " << rows[i].Vk << " maps back to " << back;
        }
    }
    // With an empty table the loop would check nothing and the test would pass.
    EXPECT_GT(count, 100);
}

} // namespace
