// Baud rates without a termios constant (14400, 56000, 128000, 256000) are
// set through termios2 with BOTHER. The kernel headers' termios clashes with
// glibc's, so this lives in its own translation unit.

#include "SerialBaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SerialSetCustomBaudrate(int aHandle, int iBaudrate)
{
    struct termios2 tio;
    if (::ioctl(aHandle, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = speed_t(iBaudrate);
    tio.c_ospeed = speed_t(iBaudrate);
    return ::ioctl(aHandle, TCSETS2, &tio) == 0;
}

int SerialReadCustomBaudrate(int aHandle)
{
    struct termios2 tio;
    if (::ioctl(aHandle, TCGETS2, &tio) != 0)
        return -1;
    return int(tio.c_ospeed);
}
