// tevrin-cli: checks and runs test definitions without a screen.

#include "CliOptions.h"
#include "CliSession.h"

#include "ui/LabelPrinter.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Labels and Print steps are drawn with fonts, which need a
    // QGuiApplication; without a screen it runs on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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
    TQtLabelPrinter printer;
    TLabelPrinter::SetCurrent(&printer);
    int result = 0;
    {
        TCliSession session(options);
        result = session.Exec();
    }
    TLabelPrinter::SetCurrent(nullptr);
    return result;
}
