#include "DeviceTypes.h"

#include "engine/Device.h"
#include "engine/DeviceList.h"

#include <memory>

#if defined(TEVRIN_HAVE_DEVICES_SYSTEM) && __has_include("devices/system/DeviceSys.h")
#include "devices/system/DeviceSys.h"
#define TEVRIN_SYSTEM_DEVICE 1
#endif
#if defined(TEVRIN_HAVE_DEVICES_OTHER) && __has_include("devices/other/DeviceDisplay.h")
#include "devices/other/DeviceDisplay.h"
#define TEVRIN_HTML_DEVICE 1
#endif
#if defined(TEVRIN_HAVE_DEVICES_PORTS) && __has_include("devices/ports/DevicePortRs232.h")
#include "devices/ports/DevicePortRs232.h"
#define TEVRIN_RS232_DEVICE 1
#endif
#if defined(TEVRIN_HAVE_DEVICES_PORTS) && __has_include("devices/ports/UdpPort.h")
#include "devices/ports/UdpPort.h"
#define TEVRIN_UDP_DEVICE 1
#endif
#if defined(TEVRIN_HAVE_DEVICES_PORTS) && __has_include("devices/ports/TcpPort.h")
#include "devices/ports/TcpPort.h"
#define TEVRIN_TCP_DEVICE 1
#endif

namespace {

template <class TDeviceClass>
void Add()
{
    TDeviceTypes::Register(TDeviceClass::KeyName(), [] { return std::make_unique<TDeviceClass>(); });
}

} // namespace

// The order is the order in which "Device.Create(" tests the keywords:
// SystemControl, HTMLViewer, Indicator, Instrument, RS232, FTDI, UDP,
// TCP.Client, Kalvor, AudioOutput, AudioInput.
void RegisterDeviceTypes()
{
#ifdef TEVRIN_SYSTEM_DEVICE
    Add<TDeviceSys>();
#endif
#ifdef TEVRIN_HTML_DEVICE
    Add<TDeviceDisplayHTML>();
#endif
#ifdef TEVRIN_RS232_DEVICE
    Add<TDevicePortRs232>();
#endif
#ifdef TEVRIN_UDP_DEVICE
    Add<TDevicePortUdp>();
#endif
#ifdef TEVRIN_TCP_DEVICE
    Add<TDevicePortTcp>();
#endif
}
