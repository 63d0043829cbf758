#pragma once

// The text of an error caught while a port function's step runs.

#include "foundation/Msg.h"

#include <QString>

namespace PortParameters {

// A coded error shows its own text; a plain one its message.
inline QString ErrorText(const Exception &e)
{
    if (const auto *coded = dynamic_cast<const EMsg *>(&e); coded && !coded->Text().isEmpty())
        return coded->Text();
    return e.Message();
}

} // namespace PortParameters
