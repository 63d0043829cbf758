#include "TestSupport.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// QPrinter paints with fonts, which need a QGuiApplication; no window is
// ever shown, so the offscreen platform serves without a display.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::IsolateUserSettings();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
