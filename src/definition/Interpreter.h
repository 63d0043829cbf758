#pragma once

// The interpreter of one definition file: the reader and directive pass of
// TInterpreterBase plus the six keyword handlers that turn the remaining
// lines into settings, devices and the test-case tree.
//
// One instance serves one load: FileLoad, then LoadDefinition with the tree
// to fill. Devices go to the process-wide device registry and outlive the
// interpreter, as do the tree's nodes and jobs.

#include "InterpreterBase.h"

#include <QString>

class TErrorReportSetup;
class TOperator;
class TTestNode;
class TTestTree;

enum TInterpreterResult {
    irNone = 0,
    irError = 1,
    irFailure = 2,
    irCancelled = 3,
    irSuccess = 4,
};

class TInterpreter : public TInterpreterBase
{
public:
    // Neither is owned; both may be null. Without an operator the file
    // label and default document are only recorded here, no key can be
    // assigned and "Skip Errors" is the stored user option.
    explicit TInterpreter(TOperator *aOperator = nullptr, TErrorReportSetup *aErrorReport = nullptr);

    // irSuccess, irError (the load report went to the log) or irCancelled
    // (the operator cancelled a define document). An error of the reader or
    // the directive pass is raised to the caller.
    TInterpreterResult LoadDefinition(TTestTree *aTreeView);

    // Saving a definition is not offered: always raises EMsg 04010A.
    void FileSaveAs(const QString &sFileName) override;

    // The tree being filled; raises when the keyword pass runs without one.
    TTestTree *TreeView() const;
    // The test case new nodes are added under; null is the top level.
    TTestNode *CurrentNode() const { return FCurrentNode; }
    void SetCurrentNode(TTestNode *aNode) { FCurrentNode = aNode; }

    TOperator *Operator() const { return FOperator; }
    TErrorReportSetup *ErrorReport() const { return FErrorReport; }
    bool SkipErrors() const;

    // What the "Set(" lines declared, for a front end that has no operator.
    QString FileLabel() const { return FsFileLabel; }
    QString FileVersion() const { return FsFileVersion; }
    void SetFileInfo(const QString &sLabel, const QString &sVersion);
    // The resolved test manual page; empty when the definition named none.
    QString DefaultDoc() const { return FsDefaultDoc; }
    void SetDefaultDoc(const QString &sFileName, const QString &sFullFileName);

protected:
    void InitKeyList() override;

private:
    TTestTree *FTreeView = nullptr;
    TTestNode *FCurrentNode = nullptr;
    TOperator *FOperator;
    TErrorReportSetup *FErrorReport;
    QString FsFileLabel;
    QString FsFileVersion;
    QString FsDefaultDoc;
};
