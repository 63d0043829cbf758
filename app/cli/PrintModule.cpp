// The entry points of tevrin-cli's print module: the label printer and the
// system's printer list of the print library, made on demand. The module
// resolves the program's own foundation code (messages, code pages) from the
// program itself, so both share one state.

#include "print/LabelPrinter.h"
#include "print/PrinterList.h"

extern "C" Q_DECL_EXPORT TLabelPrinter *TevrinCreateLabelPrinter()
{
    return new TQtLabelPrinter;
}

extern "C" Q_DECL_EXPORT TPrinterSource *TevrinCreateSystemPrinters()
{
    return new TSystemPrinters;
}
