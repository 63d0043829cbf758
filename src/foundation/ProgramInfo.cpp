/*
 * Returns the version text that the build supplies as the TEVRIN_VERSION macro.
 */
#include "ProgramInfo.h"

QString PackageVersion()
{
    return QStringLiteral(TEVRIN_VERSION);
}
