#pragma once

// The displays of the other devices (manual pane, indicator panel) are
// implemented by the operator of the current process runner: the window or
// the headless runner.

#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "foundation/Msg.h"

// The current operator as a TInterface; raises sMissing when it is none.
template <class TInterface> TInterface *CurrentOperatorAs(const QString &sMissing)
{
    TProcessRunner *runner = TProcessRunner::Current();
    auto *found = runner != nullptr ? dynamic_cast<TInterface *>(runner->Operator()) : nullptr;
    if (found == nullptr)
        throw Exception(sMissing);
    return found;
}
