#pragma once

// Keyboard keys, or short sequences beginning with Alt, bound to the main
// window's actions by "Set(KeyCodeToFunction;...)". Key codes are the
// Windows virtual-key codes the definition files were written with.

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QAction;
class QKeyEvent;

class TKeypadKeyControl
{
public:
    // The window's actions, not owned; they must outlive this object.
    explicit TKeypadKeyControl(const QList<QAction *> &aActionList);

    void Clear();
    // False when no action has exactly that caption ("&" marks included).
    bool AppendKey(int iKeyCode, const QString &sAction);
    // True when the key ran an action.
    bool ReadIn(int wKeyCode);
    void ListAssignments(const QString &sFileLabel) const;

    // "0x%x" of a code, upper-case hexadecimal without padding.
    static QString KeyText(std::uint32_t iCode);
    // The virtual-key code of a key event; 0 when the key has none.
    static int KeyCode(const QKeyEvent &aEvent);

    // Milliseconds of a steady clock; replaceable so that tests can place
    // key presses inside or after the Alt window without waiting.
    std::function<std::int64_t()> Now;

    // Key presses after Alt that still count as one sequence.
    static constexpr std::int64_t kSequenceWindowMs = 100;

private:
    QAction *Find(const QString &sKeyText) const;

    QList<QAction *> fActionList;
    std::vector<std::pair<QString, QAction *>> fKeyCodeList;
    std::uint32_t fdwKeySequence = 0;
    int fiKeyCounter = 0;
    std::int64_t fTimeStamp = 0;
};
