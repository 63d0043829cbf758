/*
 * Picks an exception's text by its dynamic type, reading what() as UTF-8.
 */
#include "EngineUtils.h"

#include "foundation/Msg.h"

QString ExceptionText(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}
