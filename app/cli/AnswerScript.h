#pragma once

// The operator's answers for a headless run: one answer per line, lines
// starting with "#" are comments. Every question takes the next answer.
//
// A file is read a line at a time as the questions come, with a limit on the
// length of a line and on the bytes taken in all: an answers file named by
// mistake (a device, a log, a pipe that never ends) costs no more memory than
// one line. A pipe is opened only when the first question comes, so a run
// that asks nothing never waits for its writer.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class TAnswerScript
{
public:
    // Longest answer line and most bytes of answers read from one source,
    // line ends included.
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    static constexpr qint64 MaxBytes = 16 * 1024 * 1024;

    TAnswerScript() = default;
    ~TAnswerScript();
    TAnswerScript(const TAnswerScript &) = delete;
    TAnswerScript &operator=(const TAnswerScript &) = delete;

    // A file or a named pipe, or standard input for "-". False with aError
    // for anything else, a file that cannot be opened or one larger than
    // MaxBytes.
    bool Load(const QString &sFileName, QString &aError);
    void SetLines(const QStringList &aLines);

    // The next answer for sQuestion, logged at info level with the
    // question; nothing when none is left (the caller logs that).
    std::optional<QString> Take(const QString &sQuestion);
    // The next answer without taking it.
    std::optional<QString> Peek();
    bool Empty();

private:
    // Reads ahead to the next answer; false when none is left.
    bool Fill();
    // The next line, comments included; false at the end of the answers.
    bool NextLine(QString &aLine);
    bool ReadLine(QByteArray &aLine);
    bool ReadMore();
    // Ends the answers with an error naming the file.
    bool Fail(const QString &sReason);
    void Close();

    std::optional<QString> FNext;
    bool fbFromFile = false;
    // From SetLines.
    QStringList FLines;
    qsizetype FiLine = 0;
    // From a file: opened at the first question when fbOpenLater.
    QString FsFileName;
    int fiFd = -1;
    bool fbOwnsFd = false;
    bool fbOpenLater = false;
    bool fbAtEnd = true;
    bool fbFailed = false;
    // A CR ended the last line: a LF right after it belongs to that end.
    bool fbAfterCr = false;
    QByteArray FBuffer;
    qsizetype FiBufferPos = 0;
    qint64 FiTaken = 0;
    int FiLineNumber = 0;
};
