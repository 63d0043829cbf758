// Appends rows to a value log and reports each completed one on stdout as
// "row <seq>". Arguments: file tag first-seq count payload-size; a count of
// 0 writes until the process is killed.

#include "ValueLogRows.h"

#include "engine/ValueLog.h"
#include "foundation/Msg.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: valuelog_writer file tag first-seq count payload-size\n");
        return 1;
    }
    const QString tag = args[2];
    const int first = args[3].toInt();
    const int count = args[4].toInt();
    const int size = args[5].toInt();
    TValueLog *log = TValueLog::Instance();
    try {
        log->Init(args[1], QString());
        const QStringList columns = ValueLogRows::Columns(tag);
        for (const QString &column : columns)
            log->Append(column);
        for (int seq = first; count == 0 || seq < first + count; ++seq) {
            log->SetStart();
            const QStringList values = ValueLogRows::Values(tag, seq, size);
            for (int i = 0; i < columns.size(); ++i)
                log->SetValue(columns[i], values[i]);
            log->Write(true, QStringLiteral("op"));
            std::printf("row %d\n", seq);
            std::fflush(stdout);
        }
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        return 2;
    }
    TValueLog::InstanceRelease();
    return 0;
}
