// Test cases that end the program the ways a window test can die: the
// private Xvfb of the test main must not outlive any of them. Run by
// xvfb-ends-with-program.sh, never by CTest directly.

#include <gtest/gtest.h>

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// The script waits for this line before it kills the program.
void TellDisplay()
{
    if (qEnvironmentVariableIsSet("TEVRIN_NO_XVFB"))
        std::printf("display none\n");
    else
        std::printf("display %s\n", qgetenv("DISPLAY").constData());
    std::fflush(stdout);
}

TEST(XvfbEndProbe, Abort)
{
    TellDisplay();
    std::abort();
}

TEST(XvfbEndProbe, Segfault)
{
    TellDisplay();
    std::raise(SIGSEGV);
}

TEST(XvfbEndProbe, Killed)
{
    TellDisplay();
    for (;;)
        pause();
}

} // namespace
