#pragma once

// The operator's answers for a headless run: one answer per line, lines
// starting with "#" are comments. Every question takes the next answer.

#include <QString>
#include <QStringList>

#include <optional>

class TAnswerScript
{
public:
    // From a file, or standard input for "-". False with aError on failure.
    bool Load(const QString &sFileName, QString &aError);
    void SetLines(const QStringList &aLines);

    // The next answer for sQuestion, logged at info level with the
    // question; nothing when none is left (the caller logs that).
    std::optional<QString> Take(const QString &sQuestion);
    // The next answer without taking it.
    std::optional<QString> Peek() const;
    bool Empty() const { return FiNext >= FAnswers.size(); }

private:
    QStringList FAnswers;
    qsizetype FiNext = 0;
};
