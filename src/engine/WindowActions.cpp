/*
 * Builds one table of window actions on first use and answers questions about it by position or by
 * caption. MakeRows makes the rows, WindowActions keeps them and hands out a view, and both
 * WindowAction and IsWindowActionCaption go through that view, so a lookup can come first and
 * still find the table filled. The rows are not changed after they are built. What ties the table
 * to EWindowAction is position alone, so the enum and the list of rows have to be edited together.
 */
#include "WindowActions.h"

#include "foundation/ProgramInfo.h"

#include <algorithm>
#include <vector>

namespace {

// A new action needs its row at the same place here as its enumerator has in EWindowAction.
// Nothing compares a row's eAction with its index: a row put in one place too early would shift
// those after it, and WindowAction would return the neighbour's caption and shortcut. Captions are
// also the names that key assignments use, so rewording one, or moving its "&", makes definitions
// that use the old spelling no longer match.
std::vector<TWindowActionRow> MakeRows()
{
    // A default-constructed combination holds Qt::Key_unknown, which marks a row without a
    // shortcut of its own.
    const QKeyCombination none;
    return {
        { waFileOpen, QStringLiteral("&Open..."), QStringLiteral("Open a file"), Qt::CTRL | Qt::Key_O },
        { waFileReload, QStringLiteral("Reload"), QStringLiteral("Reload current file"), none },
        { waFileExit, QStringLiteral("E&xit"), QStringLiteral("Exit application"), none },
        { waProcessReset, QStringLiteral("Reset"), QStringLiteral("Reset test process"), none },
        { waProcessStart, QStringLiteral("Start"), QStringLiteral("Start test process from the beginning"),
            Qt::Key_F5 },
        { waProcessStep, QStringLiteral("Step"),
            QStringLiteral("Single step at the selected test case. Ctrl+Left click on test function executes the "
                           "function. Ctrl+Left click on test case executes whole case."),
            Qt::Key_F6 },
        { waProcessPause, QStringLiteral("Pause"), QStringLiteral("Pause test process at next test case"), Qt::Key_F7 },
        { waProcessContinue, QStringLiteral("Continue"),
            QStringLiteral("Continue test process from the selected test case"), Qt::Key_F8 },
        { waProcessStop, QStringLiteral("Stop"), QStringLiteral("Stop test process"), Qt::Key_F9 },
        { waProcessBreak, QStringLiteral("Set Break Point"),
            QStringLiteral("Toggle break point of the selected test case"), none },
        { waProcessDisableEnable, QStringLiteral("Toggle disable/enable test case"),
            QStringLiteral("Toggle disable/enable selected test function or whole test case (Shift+Left click)"),
            none },
        { waViewTreeViewExpand, QStringLiteral("Expand Test Case List"),
            QStringLiteral("Expand test case list to view all test items"), none },
        { waViewTreeViewExpandDefault, QStringLiteral("Expand Default Test Case List"),
            QStringLiteral("Show default expanded test case list"), none },
        { waViewTreeViewCollapse, QStringLiteral("Collapse Test Case List"),
            QStringLiteral("Collapse test case list to view main test items"), none },
        { waViewLastErrorDlg, QStringLiteral("Show Last Error Report"),
            QStringLiteral("Show last Error Report if available"), none },
        { waViewListAssignedKeys, QStringLiteral("List Assigned Keyboard Keys"),
            QStringLiteral("List keyboard keys assigned to functions in protocol window"), none },
        { waViewKeyCodes, QStringLiteral("Show Key Codes"),
            QStringLiteral("Show notified key codes in protocol window"), none },
        { waViewMsgTrace, QStringLiteral("Show Trace Messages"),
            QStringLiteral("Show trace messages in protocol window"), none },
        { waViewMsgDebug, QStringLiteral("Show Debug Messages"),
            QStringLiteral("Show debug messages in protocol window"), none },
        { waViewTextLarger, QStringLiteral("Larger Text"),
            QStringLiteral("Larger text in the test case list, protocol, result banner and indicators"),
            Qt::CTRL | Qt::Key_Plus },
        { waViewTextSmaller, QStringLiteral("Smaller Text"),
            QStringLiteral("Smaller text in the test case list, protocol, result banner and indicators"),
            Qt::CTRL | Qt::Key_Minus },
        { waViewTextNormal, QStringLiteral("Normal Text Size"), QStringLiteral("Text in its normal size"),
            Qt::CTRL | Qt::Key_0 },
        { waViewReport, QStringLiteral("Yield Report"),
            QStringLiteral("Show the yield and measurement report of this station's results store"), none },
        { waOptionsSetOperatorName, QStringLiteral("Set Operator Name..."), QString(), none },
        { waOptionsSkipErrors, QStringLiteral("Skip Errors"),
            QStringLiteral("Skip errors: Function dummies for missing devices and invalid functions are ignored"),
            none },
        { waOptionsExtras, QStringLiteral("Extras..."), QStringLiteral("Open dialog for special settings"), none },
        { waHelpHomePage, QStringLiteral("Open Home Page: ") + MakerName(),
            QStringLiteral("Opens home page in default internet browser"), none },
        { waHelpOnline, QStringLiteral("Online Help"), QStringLiteral("Opens online help file"), Qt::Key_F1 },
        { waHelpAbout, QStringLiteral("&About..."), QStringLiteral("Tevrin test sequence runner"), none },
        { waEditCopy, QStringLiteral("&Copy"), QStringLiteral("Copies the selection and puts it on the Clipboard"),
            Qt::CTRL | Qt::Key_C },
        { waEditCut, QStringLiteral("Cu&t"), QString(), Qt::CTRL | Qt::Key_X },
        { waEditPaste, QStringLiteral("&Paste"), QString(), Qt::CTRL | Qt::Key_V },
        { waSelectTree, QStringLiteral("Select Tree"), QString(), none },
    };
}

} // namespace

std::span<const TWindowActionRow> WindowActions()
{
    // The local static is built during the first call, and C++ guarantees that this happens once
    // even when several threads arrive together. The span and references into it stay valid until
    // the program's statics are destroyed, so callers may keep them. The home page caption takes
    // what MakerName() returns at that first call and keeps it.
    static const std::vector<TWindowActionRow> rows = MakeRows();
    return rows;
}

// Uses the enumerator's value as the index: waFileOpen is 0 and gives the first row,
// waProcessStart is 4 and gives the fifth. The index is not checked, so eAction has to be an
// enumerator that has a row.
const TWindowActionRow &WindowAction(EWindowAction eAction)
{
    return WindowActions()[std::size_t(eAction)];
}

// Compares whole captions, letter case and trailing dots included: "E&xit" is found, while "Exit"
// and "e&xit" are not. An empty caption gives false, as no row has one.
bool IsWindowActionCaption(const QString &sCaption)
{
    const std::span<const TWindowActionRow> rows = WindowActions();
    return std::any_of(
        rows.begin(), rows.end(), [&](const TWindowActionRow &aRow) { return aRow.fsCaption == sCaption; });
}
