/*
 * Reads a definition file with its includes into one flat list of chunks and walks that list for
 * the passes over it. FileLoad has to come first; the directive pass then edits lines in place
 * through ReplaceCurrentLine, and the keyword pass offers what is left to the registered keys. The
 * passes share one cursor, made of FiChunk and the line counter of that chunk, and Rewind sets it
 * back. Position reads the same cursor, so a message must be added while its line is still the
 * current one.
 */
#include "InterpreterBase.h"

#include "SourceText.h"

#include "foundation/FileNames.h"
#include "foundation/StringUtils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

// The condition object exists from the start, so a term evaluator can be set before FileLoad,
// which carries it over to the fresh stack.
TInterpreterBase::TInterpreterBase()
    : FCondition(std::make_unique<TLoadCondition>())
{
}

TInterpreterBase::~TInterpreterBase() = default;

// ---------------------------------------------------------------- reading

void TInterpreterBase::FileLoad(const QString &sFileName)
{
    QString error;
    QString name = FileAvailable(sFileName) ? sFileName : FindFileIgnoringCase(sFileName, error);
    if (!error.isEmpty())
        throw Exception(error);
    if (name.isEmpty() || !FileAvailable(name))
        throw EMsg(0x030400, int(sFileName.size()));
    // Kept absolute because IsInclude takes the folder for include names from it.
    FsFileName = QFileInfo(name).absoluteFilePath();
    FFiles.clear();
    FDefines.Clear();
    // A fresh stack; the term evaluator stays as the caller set it.
    TTermEvaluator evaluator = std::move(FCondition->TermEvaluator);
    FCondition = std::make_unique<TLoadCondition>();
    FCondition->TermEvaluator = std::move(evaluator);
    FPrinters.reset();
    FsLastErrors.clear();
    FsIncludePosition.clear();
    FiLoadedSize = 0;
    FiIncludeDepth = 0;
    FiChunk = 0;
    FDigest.reset();
    ReadFile(FsFileName);
    // The outermost ReadFile raises the depth to 1 and nothing lowers it again, unlike for nested
    // files.
    FiIncludeDepth = 0;
    AddPresetDefines();
}

void TInterpreterBase::AddPresetDefines()
{
    if (FPresetDefines.empty())
        return;
    auto chunk = std::make_unique<TData>();
    // An offset is the 0-based index of a chunk's first line. With three presets it is -3, so they
    // take the indices -3 to -1, ahead of the file's first line at 0.
    chunk->LineOffset = -int(FPresetDefines.size());
    for (const auto &[name, value] : FPresetDefines)
        chunk->Add(value.isEmpty() ? QLatin1String("#define ") + name
                                   : QLatin1String("#define ") + name + QLatin1Char(' ') + value);
    // Placed in front as ordinary "#define" lines, the presets take effect before the file's first
    // line. They are added after reading, so neither the digest nor the size includes them.
    FFiles.emplace(FFiles.begin(), FsFileName, std::move(chunk));
}

void TInterpreterBase::FileSaveAs(const QString &)
{
    throw EMsg(0x04010A, 0);
}

// Line by line as the file's text is split: a line left empty by its
// comments, like a blank one, is counted and not kept.
void TInterpreterBase::ReadFile(const QString &aFileName)
{
    // Counts nesting, not files, since the caller lowers it after each include. A file that
    // includes itself ends here.
    if (++FiIncludeDepth > MaxIncludeDepth)
        throw EMsg("To much include file recursions!", 0x03020A, FiIncludeDepth);
    const QByteArray bytes = LoadFileBytes(aFileName);
    TCommentStripper comments;
    std::unique_ptr<TData> chunk;
    int index = -1; // of the line, 0-based
    int skipped = 0; // empty lines since the chunk's last line
    ForEachDefinitionLine(bytes, aFileName, [&](QString &aLine) {
        ++index;
        comments.Strip(aLine);
        if (aLine.isEmpty()) {
            ++skipped;
            return;
        }
        if (!chunk) {
            chunk = std::make_unique<TData>();
            chunk->LineOffset = index;
            // Empty lines ahead of the chunk are already covered by LineOffset; counting them
            // again would shift its line numbers.
            skipped = 0;
        }
        QString include;
        if (!IsInclude(aLine, include)) {
            chunk->Add(std::move(aLine), skipped);
            skipped = 0;
            return;
        }
        // An empty entry stands in for the "#include" line, so the chunk still accounts for it.
        chunk->Add(QString(), skipped);
        skipped = 0;
        CloseChunk(aFileName, chunk);
        include = ResolveInclude(include, aFileName, index + 1);
        if (!FileAvailable(include))
            throw EMsg("Unknown include file \"%s\" defined in \"%s\"!", { include, aFileName }, 0x030214,
                int(aFileName.size()));
        FsIncludePosition = Format("%s, %d", { aFileName, index + 1 });
        ReadFile(include);
        --FiIncludeDepth;
    });
    CloseChunk(aFileName, chunk);
}

void TInterpreterBase::CloseChunk(const QString &aFileName, std::unique_ptr<TData> &aChunk)
{
    if (!aChunk)
        return;
    // The list grew as the file was read.
    aChunk->Text.squeeze();
    // The move leaves aChunk null, which makes ReadFile start a new chunk at the next line that is
    // not empty.
    FFiles.emplace_back(aFileName, std::move(aChunk));
}

QString TInterpreterBase::ResolveInclude(const QString &aName, const QString &aCurrentFile, int aLine)
{
    if (aName.isEmpty() || FileAvailable(aName))
        return aName;
    QString error;
    const QString found = FindFileIgnoringCase(aName, error);
    if (!error.isEmpty())
        throw Exception("%s, %d: %s", { aCurrentFile, aLine, error });
    return found;
}

bool TInterpreterBase::IsInclude(const QString &aLine, QString &aFileName)
{
    if (!StartsWithText(aLine, QLatin1String("#include ")))
        return false;
    const qsizetype first = aLine.indexOf(QLatin1Char('"'));
    const qsizetype second = first < 0 ? -1 : aLine.indexOf(QLatin1Char('"'), first + 1);
    if (second < 0)
        return false;
    const QString name = aLine.mid(first + 1, second - first - 1);
    // Names are relative to the folder of the main file, even when the "#include" stands in a
    // nested file.
    const QString full = CombinePath(QFileInfo(FsFileName).absolutePath(), name);
    // A name that cannot be combined (a drive letter) is reported as it
    // stands, as an unknown include.
    aFileName = full.isEmpty() ? name : full;
    return true;
}

bool TInterpreterBase::FileAvailable(const QString &aName)
{
    return !aName.isEmpty() && QFileInfo(aName).isFile();
}

QString TInterpreterBase::FindFileIgnoringCase(const QString &aName, QString &aError)
{
    return MatchFileNameCase(aName, &aError);
}

QByteArray TInterpreterBase::LoadFileBytes(const QString &aName)
{
    QFile file(aName);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw Exception("Cannot read \"%s\": %s", { aName, file.errorString() });
    // The limit is shared by the whole load: each file read leaves less room for the next.
    const qsizetype room = MaxDefinitionSize - FiLoadedSize;
    // The size the file system reports is only a hint (a pipe says 0, a
    // file may grow): reading goes on to the end, one byte beyond the room
    // at most, which tells a file that is too large.
    QByteArray bytes;
    if (file.size() <= room)
        bytes = file.read(qMax<qint64>(file.size(), 0) + 1);
    while (bytes.size() <= room && file.size() <= room) {
        const QByteArray more = file.read(qMin<qint64>(room + 1 - bytes.size(), qint64(1) << 20));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (bytes.size() > room || file.size() > room) {
        const QString position = FsIncludePosition.isEmpty() ? Format("%s, %d", { aName, 1 }) : FsIncludePosition;
        throw Exception("%s: Definition larger than 256 MiB, file \"%s\" not read!", { position, aName });
    }
    FiLoadedSize += bytes.size();
    // The raw bytes are hashed before comments are stripped, in reading order, so a file included
    // twice counts twice.
    FDigest.addData(bytes);
    return bytes;
}

// ---------------------------------------------------------- walking lines

void TInterpreterBase::Rewind()
{
    // Only the first counter is reset here; GetNextLine resets each later one on entering its
    // chunk.
    FiChunk = 0;
    if (!FFiles.empty())
        FFiles.front().second->LineCounter = 0;
}

TData *TInterpreterBase::CurrentChunk() const
{
    return FiChunk < int(FFiles.size()) ? FFiles[FiChunk].second.get() : nullptr;
}

bool TInterpreterBase::EndOfFile() const
{
    for (int i = FiChunk; i < int(FFiles.size()); ++i) {
        const TData &data = *FFiles[i].second;
        // Later chunks may still hold counters from an earlier pass, so they are judged by their
        // text alone.
        if (i == FiChunk ? !data.EndOfFile() : !data.Text.isEmpty())
            return false;
    }
    return true;
}

// An empty result may be a blank line or the end, so callers loop on EndOfFile. At the end FiChunk
// stays on the last chunk, and Position remains usable.
QString TInterpreterBase::GetNextLine()
{
    while (FiChunk < int(FFiles.size())) {
        TData &data = *FFiles[FiChunk].second;
        if (!data.EndOfFile())
            return data.GetNextLine();
        if (FiChunk + 1 >= int(FFiles.size()))
            break;
        ++FiChunk;
        FFiles[FiChunk].second->LineCounter = 0;
    }
    return QString();
}

void TInterpreterBase::ReplaceCurrentLine(const QString &aLine)
{
    TData *data = CurrentChunk();
    if (data == nullptr)
        throw EMsg(0x030600, 0, 0);
    data->ReplaceCurrentLine(aLine);
}

QString TInterpreterBase::Position() const
{
    const TData *data = CurrentChunk();
    if (data == nullptr)
        return Format("%s, %d", { FsFileName, 0 });
    return Format("%s, %d", { FFiles[FiChunk].first, data->LineInFile() });
}

void TInterpreterBase::AddLoadMessage(const QString &aPrefix, const QString &aText)
{
    // Lines of the definition may hold escape sequences, which must not act
    // on the terminal that shows the message.
    FsLastErrors += QLatin1String("\r\n") + EscapeControlChars(aPrefix + Position() + QLatin1String(": ") + aText);
}

// ------------------------------------------------------------ keyword pass

void TInterpreterBase::InitKeyList()
{
}

void TInterpreterBase::AddKey(const QString &aName, std::unique_ptr<TKeyBase> aKey)
{
    if (aKey)
        FKeys.emplace_back(aName, std::move(aKey));
}

bool TInterpreterBase::ProcessKeywords()
{
    return KeywordPass(false);
}

bool TInterpreterBase::ProcessKeywordsReleasingLines()
{
    return KeywordPass(true);
}

// An error is recorded and the pass goes on, so one run reports each line that failed; the result
// is false if there was one. EMsg is caught first to add its number.
bool TInterpreterBase::KeywordPass(bool bReleaseLines)
{
    // InitKeyList is virtual and would not reach the derived class from the base constructor, so
    // it waits for the first pass.
    if (!FbKeysInitialised) {
        FbKeysInitialised = true;
        InitKeyList();
    }
    // Messages of the directive pass are lost here; a caller who wants them must take them before.
    FsLastErrors.clear();
    Rewind();
    bool accepted = true;
    while (!EndOfFile()) {
        const QString line = GetNextLine();
        if (line.isEmpty())
            continue;
        if (bReleaseLines)
            CurrentChunk()->ReleaseReadLines();
        try {
            OfferToKeys(line);
        } catch (const EMsg &e) {
            AddLoadMessage(QStringLiteral("Error: "), Format("%s (%s)", { e.Text(), e.MsgNo() }));
            accepted = false;
        } catch (const Exception &e) {
            AddLoadMessage(QStringLiteral("Error: "), e.Message());
            accepted = false;
        } catch (const std::exception &e) {
            AddLoadMessage(QStringLiteral("Error: "), QString::fromLocal8Bit(e.what()));
            accepted = false;
        }
    }
    return accepted;
}

void TInterpreterBase::OfferToKeys(const QString &aLine)
{
    const QString fileName = FFiles[FiChunk].first;
    // Keys are asked in the order they were added, and the first to accept the line ends the
    // search.
    for (auto &key : FKeys)
        if (key.second->Process(fileName, aLine))
            return;
    throw EMsg("Unkown keyword in: \"%s\"", { aLine }, 0x030100, std::min(FiChunk, 255), CurrentChunk()->LineInFile());
}
