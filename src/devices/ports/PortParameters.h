#pragma once

// Small pieces the port functions share: the parameter split of a function
// line and the text of an error caught while a step runs.

#include "foundation/CommaSeparatedValue.h"
#include "foundation/Msg.h"

#include <QString>

namespace PortParameters {

inline TCommaSeparatedValue Split(const QString &sParameter)
{
    TCommaSeparatedValue csv;
    csv = sParameter + QLatin1Char(';');
    return csv;
}

// A coded error shows its own text; a plain one its message.
inline QString ErrorText(const Exception &e)
{
    if (const auto *coded = dynamic_cast<const EMsg *>(&e); coded && !coded->Text().isEmpty())
        return coded->Text();
    return e.Message();
}

} // namespace PortParameters
