// tevrin-cli: checks and runs test definitions without a screen.

#include "CliOptions.h"
#include "CliSession.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
    TCliSession session(options);
    return session.Exec();
}
