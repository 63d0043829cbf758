#pragma once

// Loading a definition file the way both front ends do: forget everything
// that belonged to the previous definition, interpret the file into the
// runner's tree, and decide from the result and "Skip Errors" whether the
// process is ready to run. The window and the headless runner add only what
// they show (pages, captions, boxes).

#include "Interpreter.h"

#include "foundation/PresetDefines.h"

#include <QString>

class TDefineDocQuery;
class TErrorReportSetup;
class TOperator;
class TPrinterSource;
class TProcessRunner;

enum ELoadOutcome {
    loLoaded, // ready to run
    loLoadedWithErrors, // ready to run because "Skip Errors" is on
    loFailed, // errors; the tree is empty
    loCancelled, // a define document was cancelled; the tree is empty
};

class TDefinitionLoader
{
public:
    TDefinitionLoader(TProcessRunner *aRunner, TOperator *aOperator);

    // Not owned; any may be null.
    TDefineDocQuery *DefineQuery = nullptr;
    TPrinterSource *Printers = nullptr;
    TErrorReportSetup *ErrorReport = nullptr;
    // The command line's defines (--define, +Define:). Every load sees the
    // defines of the socket's settings group and then these before its
    // first line; one of the same name replaces the group's.
    TPresetDefines Defines;

    // sFileName must name an existing file.
    ELoadOutcome Load(const QString &sFileName);

    // Frees what belongs to a definition: the tree with its jobs, the
    // devices, the value log and the variables.
    static void ReleaseDefinition(TProcessRunner *aRunner);

    // What the last load declared.
    QString FileLabel() const { return FsFileLabel; }
    QString FileVersion() const { return FsFileVersion; }
    QString DefaultDoc() const { return FsDefaultDoc; }
    // SHA-256 (hex) of the definition as read: the main file and its includes.
    QString FileSha256() const { return FsFileSha256; }

private:
    void Discard();
    TPresetDefines PresetDefines() const;

    TProcessRunner *FRunner;
    TOperator *FOperator;
    QString FsFileLabel;
    QString FsFileVersion;
    QString FsDefaultDoc;
    QString FsFileSha256;
};
