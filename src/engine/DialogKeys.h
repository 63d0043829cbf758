#pragma once

// The keys that answer a message box of TOperator::OpenMessageDialog, one
// rule for the window's box and for what the operator is told to press.

#include "Operator.h"

#include <QString>

#include <vector>

// Enter: Yes, else OK; daNone for neither.
EDialogAnswer DialogEnterButton(const std::vector<EDialogAnswer> &aButtons);
// Esc: the only button, else Cancel, else the one of No and Abort; daNone
// when none of these holds.
EDialogAnswer DialogEscapeButton(const std::vector<EDialogAnswer> &aButtons);
// "Press Enter for Yes, Esc for No"; empty when no key answers.
QString DialogKeyHint(const std::vector<EDialogAnswer> &aButtons);
