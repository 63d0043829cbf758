#pragma once

// The error report: which failure is pending, what the operator is shown and
// what goes on the error label. The dialog derives from it and supplies the
// window; everything the report decides lives here, without widgets.

#include "devices/system/PrintCommand.h"
#include "engine/ErrorReportSetup.h"

#include <QDateTime>
#include <QString>

class TJob;

// The texts the label template's placeholders stand for.
struct TLabelTexts {
    QString FileInfo;
    QString FileName;
    QString FileVersion;
    QString OperatorName;
    QString TestFunction;
    QString ErrorText;
    QString Remark;
};

// Rich-text escaping of a text inserted into a template: "\", "{" and "}"
// escaped, "%" and characters above 127 as "\'hh" (windows-1252) or "\uN?",
// line breaks as "\line ". "%" is escaped too, so that an inserted text is
// never taken for a variable reference or a date placeholder.
QString RichTextEscape(const QString &aText);

// The label from the template text: the placeholders in their fixed order
// (each at every occurrence, case-sensitive), then the variables, then the
// date and time placeholders.
QString ExpandLabelTemplate(const QString &aTemplate, const TLabelTexts &aTexts, const QDateTime &aNow);

class TErrorReport : public TErrorReportSetup
{
public:
    TErrorReport();
    ~TErrorReport() override;

    static QString JobTitle() { return QStringLiteral("Tevrin Error Report"); }

    // "Set(ErrorReport; template; printer; orientation; left; top; right;
    // bottom)": the whole parameter text, key at value 0.
    void Init(const QString &sParameters);
    void InitErrorReport(const QString &sParameters) override { Init(sParameters); }
    void Clear();
    void SetActive(bool bValue);
    void SetFailedJob(TJob *aJob);
    void ShowQueuedError(const QString &sOperatorName);
    bool GetExitAfterFailure() const { return fbStopTestProcess; }
    void ClearRemark() { FsRemark.clear(); }

    // Prints the label for the pending report with what the operator
    // entered: raises 0B210A when the printer is gone, or the printing
    // error. The caller closes the dialog only when this returns.
    void PrintLabel(const QString &sOperatorName, const QString &sRemark);
    // The label text that PrintLabel would print now.
    QString LabelText(const QDateTime &aNow) const;

    bool Initialized() const { return FbInitialized; }
    bool Active() const { return FbActive; }
    bool ReadyForNewError() const { return fbReadyForNewError; }
    // A failed test function is held (the window's "Show Last Error Report").
    bool HasFailedFunction() const { return !FsTestFunction.isEmpty(); }
    // Shows the last report again, pending or not; nothing without one.
    void ShowLastReport();

    QString fsTemplateFile;
    QString fsPrinterName;
    int fPrintOrientation = poPortrait;
    float fPrintMarginLeft = 0;
    float fPrintMarginTop = 0;
    float fPrintMarginRight = 0;
    float fPrintMarginBottom = 0;

    QString FsFileName;
    QString FsFileInfo;
    QString FsFileVersion;
    QString FsOperatorName;
    QString FsTestFunction;
    QString FsErrorText;
    QString FsRemark;
    bool fbStopTestProcess = false;

protected:
    // Shows the report modally and returns when it was closed. The dialog
    // reads the texts above and writes the remark and "Stop Test Process".
    virtual void ShowReport() = 0;

private:
    bool FbInitialized = false;
    bool FbActive = false;
    bool fbReadyForNewError = true;
};
