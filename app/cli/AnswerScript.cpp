/*
 * Feeds a headless run with the operator's answers, either from a list in memory or from a
 * descriptor read in blocks of kReadSize. Take, Peek and Empty go through Fill, which holds one
 * answer ahead in FNext. Fill asks NextLine, which for a file goes down to ReadLine and, when the
 * buffer is used up, to ReadMore. Close sets fbAtEnd, which stops all reading from a file, and
 * Load clears it only once it has accepted the source. Load and SetLines both drop the previous
 * source first.
 */
#include "AnswerScript.h"

#include "foundation/FileNames.h"
#include "foundation/LockedFile.h"
#include "foundation/Msg.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kReadSize = 64 * 1024;

QString ReadError(const QString &sFileName, const QString &sReason)
{
    return QStringLiteral("Cannot read answers \"%1\": %2").arg(sFileName, sReason);
}

} // namespace

TAnswerScript::~TAnswerScript()
{
    Close();
}

void TAnswerScript::Close()
{
    // Standard input is only borrowed: fbOwnsFd stays false for it, and the descriptor is left
    // open.
    if (fbOwnsFd && fiFd >= 0)
        ::close(fiFd);
    fiFd = -1;
    fbOwnsFd = false;
    fbOpenLater = false;
    fbAtEnd = true;
    FBuffer = QByteArray();
    FiBufferPos = 0;
}

bool TAnswerScript::Load(const QString &sFileName, QString &aError)
{
    Close();
    FLines.clear();
    FNext.reset();
    fbFromFile = true;
    fbFailed = false;
    FsFileName = sFileName;
    FiTaken = 0;
    FiLineNumber = 0;
    fbAfterCr = false;
    struct stat info = {};
    if (sFileName == QLatin1String("-")) {
        fiFd = STDIN_FILENO;
        if (::fstat(fiFd, &info) != 0) {
            aError = ReadError(sFileName, OsErrorText(errno));
            return false;
        }
    } else {
        const QByteArray path = QFile::encodeName(sFileName);
        // The kind is looked up by name before anything is opened, because opening a pipe can
        // block and opening a device can act on it.
        if (::stat(path.constData(), &info) != 0) {
            aError = ReadError(sFileName, OsErrorText(errno));
            return false;
        }
        if (S_ISFIFO(info.st_mode)) {
            // Opening waits for a writer: that waits for the first question.
            fbOpenLater = true;
            fbAtEnd = false;
            return true;
        }
        if (!S_ISREG(info.st_mode)) {
            aError = ReadError(sFileName, FileKindText(sFileName) + QStringLiteral(", not a file or a pipe"));
            return false;
        }
        fiFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fiFd < 0 || ::fstat(fiFd, &info) != 0) {
            aError = ReadError(sFileName, OsErrorText(errno));
            Close();
            return false;
        }
        fbOwnsFd = true;
    }
    // Only a regular file has a size to refuse up front. A pipe has none, so ReadLine also counts
    // the bytes in FiTaken.
    if (S_ISREG(info.st_mode) && info.st_size > MaxBytes) {
        aError = ReadError(sFileName, QStringLiteral("larger than %1 bytes").arg(MaxBytes));
        Close();
        return false;
    }
    fbAtEnd = false;
    return true;
}

void TAnswerScript::SetLines(const QStringList &aLines)
{
    Close();
    fbFromFile = false;
    FLines = aLines;
    FiLine = 0;
    FNext.reset();
}

bool TAnswerScript::Fail(const QString &sReason)
{
    TMsg::Error(ReadError(FsFileName, sReason));
    // Tells ReadLine that the input ended in an error, so that a half-read line is not handed out
    // as the last answer.
    fbFailed = true;
    Close();
    return false;
}

bool TAnswerScript::ReadMore()
{
    if (fbOpenLater) {
        fbOpenLater = false;
        const QByteArray path = QFile::encodeName(FsFileName);
        do
            fiFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        while (fiFd < 0 && errno == EINTR);
        if (fiFd < 0)
            return Fail(OsErrorText(errno));
        fbOwnsFd = true;
    }
    FBuffer.resize(kReadSize);
    FiBufferPos = 0;
    ssize_t got = 0;
    do
        got = ::read(fiFd, FBuffer.data(), size_t(kReadSize));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return Fail(OsErrorText(errno));
    if (got == 0) {
        Close();
        return false;
    }
    // A read may bring less than was asked for, as pipes often do. ReadLine takes the buffer's
    // size as the end of the valid bytes.
    FBuffer.truncate(got);
    return true;
}

// CR, LF and CR LF end a line; a final line end opens no further line.
bool TAnswerScript::ReadLine(QByteArray &aLine)
{
    aLine.clear();
    bool started = false;
    while (!fbAtEnd) {
        if (FiBufferPos >= FBuffer.size()) {
            if (!ReadMore())
                return started && !fbFailed; // the last line had no line end
            continue;
        }
        const char *data = FBuffer.constData();
        // The LF of a CR LF is dropped at the start of the next call: looking for it at once could
        // wait on a pipe, and it may lie in the next block. For "a\r\nb" FiTaken goes to 2 with
        // the CR, 3 with the LF and 4 with "b".
        if (fbAfterCr) {
            fbAfterCr = false;
            if (data[FiBufferPos] == '\n') {
                ++FiBufferPos;
                if (++FiTaken > MaxBytes)
                    return Fail(QStringLiteral("more than %1 bytes").arg(MaxBytes));
                continue;
            }
        }
        qsizetype end = FiBufferPos;
        while (end < FBuffer.size() && data[end] != '\r' && data[end] != '\n')
            ++end;
        const bool ended = end < FBuffer.size();
        const qsizetype piece = end - FiBufferPos;
        // Checked before the append, so aLine never grows past the limit even when a line spans
        // several blocks.
        if (aLine.size() + piece > MaxLineBytes)
            return Fail(QStringLiteral("line %1 is longer than %2 bytes").arg(FiLineNumber + 1).arg(MaxLineBytes));
        FiTaken += piece + (ended ? 1 : 0);
        if (FiTaken > MaxBytes)
            return Fail(QStringLiteral("more than %1 bytes").arg(MaxBytes));
        aLine.append(data + FiBufferPos, piece);
        started = true;
        FiBufferPos = end;
        if (ended) {
            fbAfterCr = data[end] == '\r';
            ++FiBufferPos;
            ++FiLineNumber;
            return true;
        }
    }
    return false;
}

bool TAnswerScript::NextLine(QString &aLine)
{
    if (!fbFromFile) {
        if (FiLine >= FLines.size())
            return false;
        aLine = FLines[FiLine++];
        return true;
    }
    QByteArray bytes;
    if (!ReadLine(bytes))
        return false;
    aLine = QString::fromUtf8(bytes);
    return true;
}

bool TAnswerScript::Fill()
{
    QString line;
    // Only a "#" in the first column makes a comment. An empty line is an answer like any other.
    while (!FNext && NextLine(line))
        if (!line.startsWith(QLatin1Char('#')))
            FNext = line;
    return FNext.has_value();
}

std::optional<QString> TAnswerScript::Peek()
{
    Fill();
    return FNext;
}

bool TAnswerScript::Empty()
{
    return !Fill();
}

std::optional<QString> TAnswerScript::Take(const QString &sQuestion)
{
    if (!Fill())
        return std::nullopt;
    const QString answer = *FNext;
    FNext.reset();
    TMsg::Info("Operator answer \"%s\" to \"%s\"", { answer, sQuestion });
    return answer;
}
