#include "print/PrinterList.h"

#include "foundation/Format.h"

#include <QHash>
#include <QLibrary>
#include <QPrinterInfo>

namespace {

// The few libcups declarations needed to read a queue's
// "printer-is-accepting-jobs", which Qt does not expose. The library is
// opened at run time so that the program needs no CUPS headers to build.
struct TCupsOption {
    char *name;
    char *value;
};
struct TCupsDest {
    char *name;
    char *instance;
    int is_default;
    int num_options;
    TCupsOption *options;
};
using TCupsGetDests = int (*)(TCupsDest **aDests);
using TCupsFreeDests = void (*)(int aCount, TCupsDest *aDests);

// Queue name -> accepting jobs; empty when CUPS cannot be asked, and then
// only the printer state decides.
QHash<QString, bool> AcceptingJobs()
{
    QHash<QString, bool> accepting;
    QLibrary cups(QStringLiteral("cups"), 2);
    const auto getDests = reinterpret_cast<TCupsGetDests>(cups.resolve("cupsGetDests"));
    const auto freeDests = reinterpret_cast<TCupsFreeDests>(cups.resolve("cupsFreeDests"));
    if (getDests == nullptr || freeDests == nullptr)
        return accepting;
    TCupsDest *dests = nullptr;
    const int count = getDests(&dests);
    for (int i = 0; i < count; ++i) {
        for (int o = 0; o < dests[i].num_options; ++o) {
            const TCupsOption &option = dests[i].options[o];
            if (qstrcmp(option.name, "printer-is-accepting-jobs") == 0)
                accepting.insert(QString::fromUtf8(dests[i].name), qstrcmp(option.value, "false") != 0);
        }
    }
    freeDests(count, dests);
    return accepting;
}

} // namespace

std::vector<TPrinterStatus> TSystemPrinters::Printers()
{
    const QHash<QString, bool> accepting = AcceptingJobs();
    std::vector<TPrinterStatus> printers;
    for (const QString &name : QPrinterInfo::availablePrinterNames()) {
        const QPrinterInfo info = QPrinterInfo::printerInfo(name);
        TPrinterStatus status;
        status.Name = name;
        if (info.isNull()) {
            status.Error = Format("Printer \"%s\" cannot be queried", { name });
        } else {
            const QPrinter::PrinterState state = info.state();
            status.Online = (state == QPrinter::Idle || state == QPrinter::Active) && accepting.value(name, true);
            // CUPS has idle, processing and stopped; Qt shows stopped as Error.
            if (state == QPrinter::Error)
                status.Reason = QStringLiteral("stopped");
            else if (state == QPrinter::Aborted)
                status.Reason = QStringLiteral("aborted");
            else if (!accepting.value(name, true))
                status.Reason = QStringLiteral("not accepting jobs");
        }
        printers.push_back(status);
    }
    return printers;
}
