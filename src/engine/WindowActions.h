#pragma once

// The main window's actions, one row each: the window builds its actions
// from these rows, and a front end without a window accepts the key
// assignments of a definition (Set(KeyCodeToFunction;...)) by the same
// captions, so that a definition loads in both or in neither.

#include <QKeyCombination>
#include <QString>

#include <span>

enum EWindowAction {
    waFileOpen,
    waFileReload,
    waFileExit,
    waProcessReset,
    waProcessStart,
    waProcessStep,
    waProcessPause,
    waProcessContinue,
    waProcessStop,
    waProcessBreak,
    waProcessDisableEnable,
    waViewTreeViewExpand,
    waViewTreeViewExpandDefault,
    waViewTreeViewCollapse,
    waViewLastErrorDlg,
    waViewListAssignedKeys,
    waViewKeyCodes,
    waViewMsgTrace,
    waViewMsgDebug,
    waViewTextLarger,
    waViewTextSmaller,
    waViewTextNormal,
    waViewReport,
    waOptionsSetOperatorName,
    waOptionsSkipErrors,
    waOptionsExtras,
    waHelpHomePage,
    waHelpOnline,
    waHelpAbout,
    waEditCopy,
    waEditCut,
    waEditPaste,
    waSelectTree,
};

struct TWindowActionRow {
    EWindowAction eAction;
    QString fsCaption; // with its "&" marks, as a key assignment names it
    QString fsHint; // the status bar text; empty for none
    QKeyCombination Shortcut; // Qt::Key_unknown (the default) for none
};

// Every action of the window, in the order of EWindowAction.
std::span<const TWindowActionRow> WindowActions();
const TWindowActionRow &WindowAction(EWindowAction eAction);
// True when an action has exactly this caption ("&" marks included).
bool IsWindowActionCaption(const QString &sCaption);
