/*
 * Opens the print module when a printer is first needed and forwards the calls to the object it
 * makes. Both wrappers go through CreateOnce and Create to a single shared QLibrary, whose success
 * or failure is settled once for the whole program. Without the module, queries give an empty name
 * or list, while PrintRichText throws the stored reason.
 */
#include "LazyPrinting.h"

#include "foundation/Msg.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace {

// Beside the program in the build tree, in the library folder once
// installed.
QStringList ModuleCandidates()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return { dir + QStringLiteral("/tevrin-print.so"),
        dir + QStringLiteral("/" TEVRIN_PRINT_MODULE_FROM_BIN "/tevrin-print.so") };
}

// Opened once and never closed: the objects it made live until the end.
QLibrary *Module(QString &aError)
{
    static QLibrary *module = nullptr;
    static QString error;
    // Either static being set means the search is over, so a failed one is not repeated even if
    // the file turns up later.
    if (module != nullptr || !error.isEmpty()) {
        aError = error;
        return module;
    }
    QStringList reasons;
    for (const QString &file : ModuleCandidates()) {
        if (!QFileInfo::exists(file))
            continue;
        auto *library = new QLibrary(file);
        // An unresolved symbol then fails the load here, with a reason to report, and not a later
        // call into the module.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (library->load()) {
            module = library;
            return module;
        }
        reasons << library->errorString();
        delete library;
    }
    error = reasons.isEmpty() ? QStringLiteral("Printing is not available: tevrin-print.so not found")
                              : QStringLiteral("Printing is not available: ") + reasons.join(QStringLiteral("; "));
    aError = error;
    return nullptr;
}

// The cast checks nothing: the entry named must be a function without parameters that returns a
// new T, which the caller then owns.
template <class T> std::unique_ptr<T> Create(const char *sEntry, QString &aError)
{
    QLibrary *module = Module(aError);
    if (module == nullptr)
        return nullptr;
    using TFactory = T *(*)();
    const auto factory = reinterpret_cast<TFactory>(module->resolve(sEntry));
    if (factory == nullptr) {
        aError = QStringLiteral("Printing is not available: ") + module->errorString();
        return nullptr;
    }
    return std::unique_ptr<T>(factory());
}

// Made on the first call only; a failure is logged once and remembered.
template <class T> T *CreateOnce(const char *sEntry, std::unique_ptr<T> &aMade, bool &bTried, QString &aError)
{
    if (!bTried) {
        // Set before the attempt, so a failure counts as tried too: later calls return null
        // without logging, and aError keeps the reason.
        bTried = true;
        aMade = Create<T>(sEntry, aError);
        if (!aMade)
            TMsg::Error(aError);
    }
    return aMade.get();
}

} // namespace

TLazyLabelPrinter::TLazyLabelPrinter() = default;
TLazyLabelPrinter::~TLazyLabelPrinter() = default;

TLabelPrinter *TLazyLabelPrinter::Printer()
{
    return CreateOnce<TLabelPrinter>("TevrinCreateLabelPrinter", FPrinter, fbTried, FsError);
}

QString TLazyLabelPrinter::FindPrinter(const QString &sName)
{
    TLabelPrinter *printer = Printer();
    return printer ? printer->FindPrinter(sName) : QString();
}

void TLazyLabelPrinter::PrintRichText(
    const QString &sPrinter, const QString &sTitle, const QByteArray &aRichText, const TRichEditPaper &aPaper)
{
    TLabelPrinter *printer = Printer();
    if (printer == nullptr)
        throw Exception(FsError);
    printer->PrintRichText(sPrinter, sTitle, aRichText, aPaper);
}

TLazySystemPrinters::TLazySystemPrinters() = default;
TLazySystemPrinters::~TLazySystemPrinters() = default;

std::vector<TPrinterStatus> TLazySystemPrinters::Printers()
{
    TPrinterSource *source = CreateOnce<TPrinterSource>("TevrinCreateSystemPrinters", FSource, fbTried, FsError);
    return source ? source->Printers() : std::vector<TPrinterStatus>();
}
