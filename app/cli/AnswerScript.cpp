/*
 * Keeps the answers as a queue read from front to back: loading filters the text's lines into
 * FAnswers, and FiNext marks the next one to hand out. Peek leaves that index alone, Take moves it
 * on, and each SetLines starts again from the first answer.
 */
#include "AnswerScript.h"

#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

bool TAnswerScript::Load(const QString &sFileName, QString &aError)
{
    QFile file;
    bool opened = false;
    if (sFileName == QLatin1String("-"))
        opened = file.open(stdin, QIODevice::ReadOnly);
    else {
        file.setFileName(sFileName);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        aError = QStringLiteral("Cannot read answers \"%1\": %2").arg(sFileName, file.errorString());
        return false;
    }
    // A final line end leaves no extra answer behind.
    SetLines(TextLines(QString::fromUtf8(file.readAll())));
    return true;
}

void TAnswerScript::SetLines(const QStringList &aLines)
{
    FAnswers.clear();
    // Only a "#" in the first column drops a line: " #5" and an empty line both stay in the list
    // as answers.
    for (const QString &line : aLines)
        if (!line.startsWith(QLatin1Char('#')))
            FAnswers << line;
    FiNext = 0;
}

std::optional<QString> TAnswerScript::Peek() const
{
    if (Empty())
        return std::nullopt;
    return FAnswers[FiNext];
}

std::optional<QString> TAnswerScript::Take(const QString &sQuestion)
{
    if (Empty())
        return std::nullopt;
    const QString answer = FAnswers[FiNext++];
    TMsg::Info("Operator answer \"%s\" to \"%s\"", {answer, sQuestion});
    return answer;
}
