#pragma once

#include "foundation/Msg.h"

#include <QString>

// The message of what aCall raises, or a text that no expected message has.
template <typename TCall> QString RaisedText(TCall aCall)
{
    try {
        aCall();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("(nothing raised)");
}
