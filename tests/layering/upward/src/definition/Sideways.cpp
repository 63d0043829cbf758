#include "devices/DeviceTypes.h"
#include "engine/Command.h"
