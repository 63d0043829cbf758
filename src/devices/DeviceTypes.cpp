#include "DeviceTypes.h"

#include "devices/audio/DeviceAudio.h"
#include "devices/instrument/DeviceInstrument.h"
#include "devices/other/DeviceDisplay.h"
#include "devices/other/DeviceIndicator.h"
#include "devices/other/DeviceKalvor.h"
#include "devices/ports/DevicePortFtdi.h"
#include "devices/ports/DevicePortRs232.h"
#include "devices/ports/TcpPort.h"
#include "devices/ports/UdpPort.h"
#include "devices/system/DeviceSys.h"
#include "engine/Device.h"
#include "engine/DeviceList.h"

#include <memory>

namespace {

template <class TDeviceClass> void Add()
{
    TDeviceTypes::Register(TDeviceClass::KeyName(), [] { return std::make_unique<TDeviceClass>(); });
}

} // namespace

// The order is the order in which "Device.Create(" tests the keywords:
// SystemControl, HTMLViewer, Indicator, Instrument, RS232, FTDI, UDP,
// TCP.Client, Kalvor, AudioOutput, AudioInput.
void RegisterDeviceTypes()
{
    Add<TDeviceSys>();
    Add<TDeviceDisplayHTML>();
    Add<TDeviceIndicator>();
    Add<TDeviceInstrument>();
    Add<TDevicePortRs232>();
    Add<TDevicePortFtdi>();
    Add<TDevicePortUdp>();
    Add<TDevicePortTcp>();
    Add<TDeviceKalvor>();
    Add<TDeviceAudioOut>();
    Add<TDeviceAudioIn>();
}
