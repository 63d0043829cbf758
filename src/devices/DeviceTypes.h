#pragma once

// Registers the device type keywords of every device family in the order
// "Device.Create(" lines test them. Both programs call it at start-up
// (registration from static libraries cannot rely on static objects).
void RegisterDeviceTypes();
