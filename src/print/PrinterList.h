#pragma once

// The system's printers for "__PrinterInstalled(", from CUPS through Qt
// PrintSupport.

#include "definition/PrintersOnline.h"

class TSystemPrinters : public TPrinterSource
{
public:
    // A printer is usable when it is idle or printing and its queue accepts
    // jobs; a stopped or rejecting queue is listed as not usable.
    std::vector<TPrinterStatus> Printers() override;
};
