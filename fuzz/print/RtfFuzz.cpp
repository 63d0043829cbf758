// Rich-text label templates written on other stations, read into a
// document and laid out on a page as the label printer lays them out, at
// the printer resolution the first byte picks.

#include "print/RtfReader.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

// The font configuration's caches are freed by nobody at exit; a leak of
// our own inside a run is still reported.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *aArgc, char ***aArgv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the platform's thread data would outlive it at exit.
    static QGuiApplication *app = new QGuiApplication(*aArgc, *aArgv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    static const double dpis[] = { 72.0, 96.0, 203.0, 300.0, 600.0, 1200.0, 1.0, 0.0 };
    const double dpi = dpis[aData[0] % 8];
    const QByteArray text(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    QTextDocument document;
    (void)ReadRtf(text, document, dpi);
    document.setPageSize(QSizeF(400, 300));
    (void)document.documentLayout()->documentSize();
    (void)document.toPlainText();
    return 0;
}
