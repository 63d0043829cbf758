#pragma once

// Sets both directions of an open tty to an arbitrary baud rate; false with
// errno set when the driver refuses.
bool SerialSetCustomBaudrate(int aHandle, int iBaudrate);
// The output baud rate the driver reports, -1 on failure.
int SerialReadCustomBaudrate(int aHandle);
