#include "ProgramInfo.h"

QString PackageVersion()
{
    return QStringLiteral(TEVRIN_VERSION);
}

QString MakerName()
{
    return QStringLiteral("Orv Software Design");
}
