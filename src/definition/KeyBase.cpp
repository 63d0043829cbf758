/*
 * Refuses to build a keyword handler without an interpreter.
 */
#include "KeyBase.h"

#include "foundation/Msg.h"

TKeyBase::TKeyBase(TInterpreterBase *aOwner)
    : FOwner(aOwner)
{
    if (FOwner == nullptr)
        throw EMsg(0x050100, 0);
}
