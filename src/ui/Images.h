#pragma once

// The pictures of the tool bar and of the tree's node states, painted here
// so that they stay simple, consistent and free of outside icon sets.

#include <QIcon>

// The 20 tool images.
enum EToolImage : int {
    tiOpen = 0,
    tiReload,
    tiExit,
    tiReset,
    tiStart,
    tiStep,
    tiPause,
    tiContinue,
    tiStop,
    tiBreakPoint,
    tiToggle,
    tiExpand,
    tiExpandDefault,
    tiCollapse,
    tiCopy,
    tiCut,
    tiPaste,
    tiOperator,
    tiHelp,
    tiAbout,
    tiCount,
};

namespace Images {

// State image 1 to 14 (even numbers: the odd one before it with a break
// point); a null icon outside that range. Each call paints a new icon: the
// window keeps its own lists.
QIcon StateImage(int iIndex);
QIcon ToolImage(EToolImage eImage);

// The main colour of a state image's symbol, for tests that look at pixels.
QColor StateColour(int iIndex);
// The amber of a running process: the result banner's and the tree's
// running step's.
QColor RunningColour();

} // namespace Images
