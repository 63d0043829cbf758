#pragma once

#include <QString>
#include <chrono>
#include <functional>

namespace TestSupport {

// Points XDG_CONFIG_HOME at a fresh temporary folder for this test program, so
// a test never reads or writes the user's real settings, and XDG_RUNTIME_DIR
// at another, so that the runners of test programs that run side by side
// never meet on a socket's lock file.
void IsolateUserSettings();

// Runs the event loop until pred() is true or the limit passes; returns pred().
bool WaitFor(const std::function<bool()> &pred,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

// Writes bytes to a file, creating folders; returns false on failure.
bool WriteFile(const QString &path, const QByteArray &data);
QByteArray ReadFile(const QString &path);

} // namespace TestSupport
