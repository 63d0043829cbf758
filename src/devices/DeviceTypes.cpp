#include "DeviceTypes.h"

#include "engine/Device.h"
#include "engine/DeviceList.h"

#include <memory>

#if defined(TEVRIN_HAVE_DEVICES_SYSTEM) && __has_include("devices/system/DeviceSys.h")
#include "devices/system/DeviceSys.h"
#define TEVRIN_SYSTEM_DEVICE 1
#endif
#if defined(TEVRIN_HAVE_DEVICES_PORTS) && __has_include("devices/ports/DevicePortRs232.h")
#include "devices/ports/DevicePortRs232.h"
#define TEVRIN_RS232_DEVICE 1
#endif
#if defined(TEVRIN_HAVE_DEVICES_PORTS) && __has_include("devices/ports/DevicePortUdp.h")
#include "devices/ports/DevicePortUdp.h"
#define TEVRIN_UDP_DEVICE 1
#endif
#if defined(TEVRIN_HAVE_DEVICES_PORTS) && __has_include("devices/ports/DevicePortTcp.h")
#include "devices/ports/DevicePortTcp.h"
#define TEVRIN_TCP_DEVICE 1
#endif

namespace {

template <class TDeviceClass>
void Add(const char *sKeyName)
{
    TDeviceTypes::Register(QString::fromLatin1(sKeyName), [] { return std::make_unique<TDeviceClass>(); });
}

} // namespace

void RegisterDeviceTypes()
{
#ifdef TEVRIN_SYSTEM_DEVICE
    Add<TDeviceSys>("SystemControl");
#endif
#ifdef TEVRIN_RS232_DEVICE
    Add<TDevicePortRs232>("RS232");
#endif
#ifdef TEVRIN_UDP_DEVICE
    Add<TDevicePortUdp>("UDP");
#endif
#ifdef TEVRIN_TCP_DEVICE
    Add<TDevicePortTcp>("TCP.Client");
#endif
}
