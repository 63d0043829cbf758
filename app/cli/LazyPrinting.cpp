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
    if (module != nullptr || !error.isEmpty()) {
        aError = error;
        return module;
    }
    QStringList reasons;
    for (const QString &file : ModuleCandidates()) {
        if (!QFileInfo::exists(file))
            continue;
        auto *library = new QLibrary(file);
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

} // namespace

TLazyLabelPrinter::TLazyLabelPrinter() = default;
TLazyLabelPrinter::~TLazyLabelPrinter() = default;

TLabelPrinter *TLazyLabelPrinter::Printer()
{
    if (!fbTried) {
        fbTried = true;
        QString error;
        FPrinter = Create<TLabelPrinter>("TevrinCreateLabelPrinter", error);
        if (!FPrinter)
            TMsg::Error(error);
    }
    return FPrinter.get();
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
    if (printer == nullptr) {
        QString error;
        Module(error);
        throw Exception(error);
    }
    printer->PrintRichText(sPrinter, sTitle, aRichText, aPaper);
}

TLazySystemPrinters::TLazySystemPrinters() = default;
TLazySystemPrinters::~TLazySystemPrinters() = default;

std::vector<TPrinterStatus> TLazySystemPrinters::Printers()
{
    if (!fbTried) {
        fbTried = true;
        QString error;
        FSource = Create<TPrinterSource>("TevrinCreateSystemPrinters", error);
        if (!FSource)
            TMsg::Error(error);
    }
    return FSource ? FSource->Printers() : std::vector<TPrinterStatus>();
}
