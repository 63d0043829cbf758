#pragma once

#include <QString>

// The program's name, as window titles and boxes show it.
QString ProgramName();
// The package version, as "--version" prints it and the package is named.
QString PackageVersion();
// The maker's name, as the about box and the home page action show it and
// the settings folder is named.
QString MakerName();
