#pragma once

#include "devices/ports/DevicePortBase.h"
#include "engine/Device.h"
