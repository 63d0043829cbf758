#pragma once

#include "devices/system/ValueLog.h"
#include "foundation/Msg.h"
