#pragma once

#include <QString>

// The package version, as "--version" prints it and the package is named.
QString PackageVersion();
