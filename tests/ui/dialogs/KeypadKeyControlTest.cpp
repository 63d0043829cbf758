// Keys bound to the window's actions: exact captions, enabled actions only,
// Alt sequences inside and after their 100 ms, the list of assignments, and
// Qt key events turned into the definition files' key codes.

#include "DialogTestSupport.h"

#include "foundation/VirtualKeys.h"
#include "ui/KeypadKeyControl.h"

#include <QAction>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Feeds key codes to a key control built on four actions and records which actions it triggers.
// The control's clock is replaced by fiNow, so the time limit of Alt sequences is tested without
// waiting. Press sets the clock before each key and collects the answers of ReadIn, while fRan
// collects the captions of the actions run; together they show whether a key was taken and what it
// did. The last two tests need no control and check the conversion of Qt key events alone.
class KeypadKeyControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the tests reach "Start" as fActions[1].
        for (const char *caption : { "&Open...", "Start", "Step", "Stop" }) {
            auto *action = new QAction(QString::fromLatin1(caption), &fOwner);
            QObject::connect(action, &QAction::triggered, [this, action] { fRan << action->text(); });
            fActions << action;
        }
        fControl = std::make_unique<TKeypadKeyControl>(fActions);
        fControl->Now = [this] { return fiNow; };
    }
    // Presses each (time in ms, key code); returns what ReadIn answered.
    QList<bool> Press(const std::vector<std::pair<std::int64_t, int>> &aKeys)
    {
        QList<bool> handled;
        for (const auto &[at, code] : aKeys) {
            fiNow = at;
            handled << fKeys().ReadIn(code);
        }
        return handled;
    }

    QObject fOwner;
    QList<QAction *> fActions;
    std::unique_ptr<TKeypadKeyControl> fControl;
    TKeypadKeyControl &fKeys() { return *fControl; }
    std::int64_t fiNow = 0;
    QStringList fRan;
};

TEST_F(KeypadKeyControlTest, CaptionMustMatchExactly)
{
    // The ampersand belongs to the caption and case counts, so "Open..." and "start" find no
    // action and are refused.
    EXPECT_TRUE(fKeys().AppendKey(0x74, "&Open..."));
    EXPECT_FALSE(fKeys().AppendKey(0x74, "Open..."));
    EXPECT_FALSE(fKeys().AppendKey(0x20, "start"));
    EXPECT_TRUE(fKeys().ReadIn(0x74));
    EXPECT_EQ(fRan, QStringList { "&Open..." });
}

TEST_F(KeypadKeyControlTest, OnlyAnEnabledActionTakesTheKey)
{
    ASSERT_TRUE(fKeys().AppendKey(0x20, "Start"));
    fiNow = 10'000;
    EXPECT_TRUE(fKeys().ReadIn(0x20));
    // Disabling the action leaves the key assigned, but ReadIn then answers false and nothing
    // runs.
    fActions[1]->setEnabled(false); // the process runs
    EXPECT_FALSE(fKeys().ReadIn(0x20));
    EXPECT_FALSE(fKeys().ReadIn(0x21));
    EXPECT_FALSE(fKeys().ReadIn(0x120)); // beyond the key codes
    EXPECT_EQ(fRan, QStringList { "Start" });
    fKeys().Clear();
    // Enabled again, so that the refusal below can only come from the cleared assignment.
    fActions[1]->setEnabled(true);
    EXPECT_FALSE(fKeys().ReadIn(0x20));
}

TEST_F(KeypadKeyControlTest, AltSequenceInsideAndAfterItsWindow)
{
    // One answer is expected per key. Alt answers false in every row, and so does a digit that may
    // still continue the sequence.
    const struct {
        const char *fsName;
        std::vector<std::pair<std::int64_t, int>> fKeys;
        QList<bool> fHandled;
        QStringList fRan;
    } rows[] = {
        { "inside", { { 1000, 18 }, { 1040, 0x31 }, { 1090, 0x32 } }, { false, false, true }, { "Stop" } },
        { "at_100_ms", { { 1000, 18 }, { 1100, 0x31 }, { 1100, 0x32 } }, { false, false, true }, { "Stop" } },
        { "after", { { 1000, 18 }, { 1101, 0x31 }, { 1150, 0x32 } }, { false, true, true }, { "Start", "Step" } },
        { "second_key_late", { { 1000, 18 }, { 1050, 0x31 }, { 1200, 0x32 } }, { false, false, true }, { "Step" } },
        { "key_after_sequence", { { 1000, 18 }, { 1010, 0x31 }, { 1020, 0x32 }, { 1030, 0x31 } },
            { false, false, true, true }, { "Stop", "Start" } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        // Assignments and recorded captions start anew for each row, and its clock goes back to
        // 1000.
        fKeys().Clear();
        fRan.clear();
        // Three key codes packed into one number, a byte each: 0x12 for Alt (18 in the rows), then
        // 0x31 and 0x32. The two digits also have actions of their own, so a missed sequence
        // becomes visible.
        ASSERT_TRUE(fKeys().AppendKey(0x123132, "Stop"));
        ASSERT_TRUE(fKeys().AppendKey(0x31, "Start"));
        ASSERT_TRUE(fKeys().AppendKey(0x32, "Step"));
        // A digit 100 ms after Alt still counts; at 101 ms it runs "Start" on its own. When only
        // the second digit is late, at 1200, it runs "Step", and the first digit stays without
        // effect. Once a sequence is complete, the digit at 1030 is an ordinary key again,
        // although Alt was only 30 ms earlier.
        EXPECT_EQ(Press(row.fKeys), row.fHandled);
        EXPECT_EQ(fRan, row.fRan);
    }
}

TEST_F(KeypadKeyControlTest, ListsTheAssignments)
{
    {
        // Each collector installs its handler on a fresh message instance and releases that
        // instance at its end. The block finishes this one before the next is made.
        TMsgLines info(eInfo);
        fKeys().ListAssignments("Board 7");
        EXPECT_EQ(info.fLines, QStringList { "No keys assigned in \"Board 7\"" });
    }
    ASSERT_TRUE(fKeys().AppendKey(0x74, "Start"));
    ASSERT_TRUE(fKeys().AppendKey(0x1B, "Stop"));
    ASSERT_TRUE(fKeys().AppendKey(0x123132, "&Open..."));
    TMsgLines info(eInfo);
    fKeys().ListAssignments("Board 7");
    // Lines follow the order of assignment, counted from 1, with capital hex digits and the
    // caption's ampersand kept.
    EXPECT_EQ(info.fLines,
        QStringList({ "3 assigned keys in \"Board 7\":", "1: Key 0x74 = Function \"Start\"",
            "2: Key 0x1B = Function \"Stop\"", "3: Key 0x123132 = Function \"&Open...\"" }));
}

TEST(KeyEventCodeTest, QtKeyEventsGiveTheDefinitionCodes)
{
    // The keypad flag separates the two digits, 0x31 and 0x61, while Shift does not change the
    // code of a letter.
    const struct {
        const char *fsName;
        int iQtKey;
        Qt::KeyboardModifiers fModifiers;
        int iCode;
    } rows[] = {
        { "f5", Qt::Key_F5, Qt::NoModifier, 0x74 },
        { "escape", Qt::Key_Escape, Qt::NoModifier, 0x1B },
        { "space", Qt::Key_Space, Qt::NoModifier, 0x20 },
        { "digit_1", Qt::Key_1, Qt::NoModifier, 0x31 },
        { "keypad_1", Qt::Key_1, Qt::KeypadModifier, 0x61 },
        { "keypad_enter", Qt::Key_Enter, Qt::KeypadModifier, 0x0D },
        { "alt", Qt::Key_Alt, Qt::AltModifier, 0x12 },
        { "letter_with_shift", Qt::Key_A, Qt::ShiftModifier, 0x41 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        const QKeyEvent event(QEvent::KeyPress, row.iQtKey, row.fModifiers);
        EXPECT_EQ(TKeypadKeyControl::KeyCode(event), row.iCode);
    }
}

// Converts each table code to a Qt key and back. This also demands a distinct pair of Qt key and
// keypad flag for each code: if two codes shared one, at least one would come back wrong.
TEST(KeyEventCodeTest, EveryTableRowRoundTripsThroughAKeyEvent)
{
    int count = 0;
    const VirtualKeys::TKeyRow *rows = VirtualKeys::Rows(count);
    ASSERT_GT(count, 0);
    // Counts the rows by keypad flag, index 1 being those that need the keypad modifier.
    std::map<int, int> keypadRows;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].Name);
        int qtKey = 0;
        bool keypad = false;
        ASSERT_TRUE(VirtualKeys::ToQtKey(rows[i].Vk, qtKey, keypad));
        const QKeyEvent event(QEvent::KeyPress, qtKey, keypad ? Qt::KeypadModifier : Qt::NoModifier);
        const int code = TKeypadKeyControl::KeyCode(event);
        EXPECT_EQ(code, rows[i].Vk);
        keypadRows[keypad] += 1;
    }
    EXPECT_GT(keypadRows[1], 10); // the numeric keypad is in the table
}

} // namespace
