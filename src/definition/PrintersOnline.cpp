/*
 * Init takes a snapshot of the usable printers, which IndexOf searches without asking the source
 * again, so Init must run first.
 */
#include "PrintersOnline.h"

int TWinPrintersOnline::Init()
{
    fslList.clear();
    FsLastError.clear();
    if (FSource == nullptr)
        return 0;
    for (const TPrinterStatus &printer : FSource->Printers()) {
        // An error outranks Online: such a printer adds its message but is not listed.
        if (!printer.Error.isEmpty()) {
            if (!FsLastError.isEmpty())
                FsLastError += QLatin1String("; ");
            FsLastError += printer.Error;
        } else if (printer.Online) {
            fslList.append(printer.Name);
        }
    }
    return int(fslList.size());
}

int TWinPrintersOnline::IndexOf(const QString &aName) const
{
    for (qsizetype i = 0; i < fslList.size(); ++i)
        if (fslList[i].compare(aName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}
