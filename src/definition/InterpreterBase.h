#pragma once

// Reading a definition file with its includes into line chunks, the
// directive pass (defines, conditions, built-in functions, define documents)
// and the keyword pass that hands each remaining line to keyword handlers.
//
// One instance serves one load: FileLoad, then ProcessDirectives, then
// ProcessKeywords. A derived interpreter registers its handlers by
// overriding InitKeyList and calling AddKey there; the list is built once,
// just before the first keyword pass (a constructor cannot reach the
// override of a derived class).

#include "Data.h"
#include "DefineList.h"
#include "KeyBase.h"
#include "LoadCondition.h"
#include "PrintersOnline.h"

#include "foundation/Msg.h"
#include "foundation/PresetDefines.h"
#include "foundation/SimpleString.h"

#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// The operator cancelled the load in a define document. Distinct from an
// error: the load ends as cancelled, not failed.
class ELoadCancelled : public Exception
{
public:
    using Exception::Exception;
};

// Shows a define document and lets the operator choose. The main window's
// browser and the headless runner implement it.
class TDefineDocQuery
{
public:
    virtual ~TDefineDocQuery() = default;
    // aDocument holds the document's full file name, with "?" and the query
    // when the definition gave one. The handler replaces it by the answer:
    // "Parameter:" followed by items name=value or name, separated by "&";
    // or "Cancelled" or "Abandon".
    virtual void OnDefineQuery(TSimpleString &aDocument) = 0;
};

class TInterpreterBase
{
public:
    static constexpr int MaxIncludeDepth = 20;
    // All files of one load together, in characters.
    static constexpr qsizetype MaxDefinitionSize = qsizetype(256) * 1024 * 1024;

    TInterpreterBase();
    virtual ~TInterpreterBase();
    TInterpreterBase(const TInterpreterBase &) = delete;
    TInterpreterBase &operator=(const TInterpreterBase &) = delete;

    // Raises EMsg 030400 (value: length of the name) when the file does not
    // exist; otherwise forgets any previous chunks and defines and reads it.
    virtual void FileLoad(const QString &sFileName);
    // Saving a definition is not offered: always raises EMsg 04010A.
    virtual void FileSaveAs(const QString &sFileName);

    // True when it gathered load messages (see LastErrors). Raises on the
    // first error ("position: message"); ELoadCancelled passes through.
    bool ProcessDirectives();
    // True when every line was accepted; errors are gathered in LastErrors.
    bool ProcessKeywords();
    // The same as the load's last pass: each line is emptied once its key
    // has taken it, so a large definition does not hold its whole text
    // beside the tree made from it. A later pass sees empty chunks.
    bool ProcessKeywordsReleasingLines();

    // Walk the lines of all chunks in sequence.
    bool EndOfFile() const;
    QString GetNextLine();
    // Overwrites the line read last in its chunk.
    void ReplaceCurrentLine(const QString &aLine);
    // "file, line" of the line read last.
    QString Position() const;

    QString FileName() const { return FsFileName; }
    // SHA-256 of the bytes read: the main file, then each included file in
    // the order the includes were met.
    QByteArray DefinitionSha256() const { return FDigest.result(); }
    // Each message: CR LF, an optional "Error: " or "Warning: ", the
    // position, ": " and the text.
    QString LastErrors() const { return FsLastErrors; }

    // Defines the directive pass sees as "#define NAME VALUE" lines before
    // the main file's first line, from the next FileLoad on: a station's
    // choice of ports and addresses for one definition. Their position reads
    // as the main file's lines up to 0.
    void SetPresetDefines(const TPresetDefines &aDefines) { FPresetDefines = aDefines; }
    // Not owned; null means "#showdefinedoc" lines are left as they are.
    void SetDefineQuery(TDefineDocQuery *aQuery) { FDefineQuery = aQuery; }
    // Not owned; null means no printer is installed.
    void SetPrinterSource(TPrinterSource *aSource) { FPrinterSource = aSource; }

    TLoadCondition &Condition() { return *FCondition; }
    const TDefineList &Defines() const { return FDefines; }
    int ChunkCount() const { return int(FFiles.size()); }
    QString ChunkFileName(int i) const { return FFiles[i].first; }
    const TData &Chunk(int i) const { return *FFiles[i].second; }
    int KeyCount() const { return int(FKeys.size()); }
    QString KeyName(int i) const { return FKeys[i].first; }

    // Appends a keyword handler; handlers are asked in the order added.
    void AddKey(const QString &aName, std::unique_ptr<TKeyBase> aKey);

    // Gathers one load message at the current position.
    void AddLoadMessage(const QString &aPrefix, const QString &aText);

protected:
    // Registers the keyword handlers with AddKey. The base has none.
    virtual void InitKeyList();
    // aLine starts with "#define ". False for a line without a name or one
    // whose value equals its name.
    virtual bool ParseDefine(const QString &aLine, QString &aName, QString &aValue);
    // True for an include line; aFileName then is the full name of the
    // include, relative to the folder of FileName.
    virtual bool IsInclude(const QString &aLine, QString &aFileName);
    virtual bool FileAvailable(const QString &aName);
    // The file's bytes. Raises when the whole definition would be too large
    // (a line too long is found as the bytes are split).
    virtual QByteArray LoadFileBytes(const QString &aName);
    // The name as it exists on disk, matched without regard to case where
    // the exact name is missing; aError names both candidates of a tie.
    virtual QString FindFileIgnoringCase(const QString &aName, QString &aError);

    // Characters read so far in this load, for the size limit.
    qsizetype FiLoadedSize = 0;
    // The line that included the file being read (empty for the main file).
    QString FsIncludePosition;

private:
    using TChunk = std::pair<QString, std::unique_ptr<TData>>;

    void ReadFile(const QString &aFileName);
    void AddPresetDefines();
    void CloseChunk(const QString &aFileName, std::unique_ptr<TData> &aChunk);
    QString ResolveInclude(const QString &aName, const QString &aCurrentFile, int aLine);
    void Rewind();
    TData *CurrentChunk() const;

    void ProcessDirectiveLine(const QString &aOriginal);
    QString SubstituteDefines(const QString &aLine, bool *aChanged = nullptr);
    void HandleDefine(const QString &aLine);
    QString ApplyBuiltIns(const QString &aLine);
    QString ReplacePrinterCall(const QString &aLine, qsizetype aAt);
    bool PrinterInstalled(const QString &aName);
    // Each returns true when a false branch follows that must be skipped.
    bool HandleConditional(const QString &aLine, const QString &aOriginal);
    bool HandleBranch(const QString &aDirective, bool bTermIsName, const QString &aArgument, const QString &aLine,
        const QString &aOriginal);
    bool HandleElse();
    bool OpenBlock(bool bTaken);
    // The plain test result; the trace shows it negated for "#ifndef".
    bool TestCondition(bool bTermIsName, const QString &aArgument, const QString &aLine, const QString &aOriginal,
        bool bNegated = false);
    void TraceCondition(bool bResult, const QString &aLine, const QString &aOriginal);
    // Removes lines up to the line that ends the false branch, handling it;
    // true when that line opens another false branch.
    bool SkipBranch();
    void ShowDefineDoc(const QString &aOriginal);
    QString DefineDocReference(const QString &aLine);
    void ApplyDefineDocAnswer(const QString &aAnswer);

    bool KeywordPass(bool bReleaseLines);
    void OfferToKeys(const QString &aLine);

    QString FsFileName;
    QString FsLastErrors;
    QCryptographicHash FDigest { QCryptographicHash::Sha256 };
    std::vector<TChunk> FFiles;
    TDefineList FDefines;
    TPresetDefines FPresetDefines;
    std::unique_ptr<TLoadCondition> FCondition;
    std::unique_ptr<TWinPrintersOnline> FPrinters;
    std::vector<std::pair<QString, std::unique_ptr<TKeyBase>>> FKeys;
    bool FbKeysInitialised = false;
    int FiChunk = 0;
    int FiIncludeDepth = 0;
    TDefineDocQuery *FDefineQuery = nullptr;
    TPrinterSource *FPrinterSource = nullptr;
};
