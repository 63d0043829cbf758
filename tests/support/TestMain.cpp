#include <QCoreApplication>
#include <gtest/gtest.h>

#include "TestSupport.h"

// Every test program runs on a QCoreApplication so that timers, queued
// invocations and sockets behave as they do in the programs.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::IsolateUserSettings();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
