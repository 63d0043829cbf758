/*
 * Supplies fixed program texts; the version comes from the TEVRIN_VERSION macro.
 */
#include "ProgramInfo.h"

QString ProgramName()
{
    return QStringLiteral("Tevrin");
}

QString PackageVersion()
{
    return QStringLiteral(TEVRIN_VERSION);
}

QString MakerName()
{
    return QStringLiteral("Orv Software Design");
}
