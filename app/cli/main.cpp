// tevrin-cli: checks and runs test definitions without a screen.

#include "CliOptions.h"
#include "CliSession.h"

#include "LazyPrinting.h"
#include "foundation/ProgramInfo.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <malloc.h>

namespace {

QtMessageHandler gPreviousHandler = nullptr;

// Starting the GUI platform asks for the runtime folder, and without
// XDG_RUNTIME_DIR Qt says so on standard error: a headless tool never uses
// it, and its error output stays what callers parse.
void StartUpMessage(QtMsgType eType, const QMessageLogContext &aContext, const QString &sText)
{
    if (sText.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (gPreviousHandler != nullptr)
        gPreviousHandler(eType, aContext, sText);
    else
        std::fprintf(stderr, "%s\n", qPrintable(sText));
}

} // namespace

int main(int argc, char **argv)
{
    // A definition makes and frees its nodes, jobs and commands by the
    // hundred thousand: without fast bins glibc need not sweep them together
    // again on every larger request.
    mallopt(M_MXFAST, 0);
    // Answered before any platform starts, so it works on any terminal.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tevrin-cli %s\n", qPrintable(PackageVersion()));
            return 0;
        }
    }
    // Labels and Print steps are drawn with fonts, which need a
    // QGuiApplication; without a screen it runs on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own event loop instead of GLib's: every step is one turn of it,
    // and without a window nothing needs GLib's sources. A caller may still
    // choose by setting QT_NO_GLIB itself.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    gPreviousHandler = qInstallMessageHandler(StartUpMessage);
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(gPreviousHandler);
    QCoreApplication::setApplicationName(QStringLiteral("tevrin-cli"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(qPrintable(CliUsage()), stdout);
        return 0;
    }
    TCliOptions options;
    const QString error = ParseCliOptions(args, options);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "tevrin-cli: %s\n%s", qPrintable(error), qPrintable(CliUsage()));
        return ceUsage;
    }
    TLazyLabelPrinter printer;
    TLabelPrinter::SetCurrent(&printer);
    int result = 0;
    {
        TCliSession session(options);
        result = session.Exec();
    }
    TLabelPrinter::SetCurrent(nullptr);
    return result;
}
