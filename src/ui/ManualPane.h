#pragma once

// The test-manual pane: the pages Tevrin shows (the ready page, default and
// define documents, pages of the HTML viewer device) and the requests those
// pages make of the program by navigating to an address that contains
// ">CallTestItem>" or ">InitDefineValues>".
//
// The requests start test cases and set defines that later lines substitute
// into commands and file names, so they are taken only from the main frame
// of a local page inside the folders Tevrin trusts (the program's Ui folder,
// the definition's folder and its subfolders). Links to the web or to mail
// open in the desktop's programs, never in the pane.

#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

enum EPageRequest {
    prNone,
    prCallTestItem,
    prInitDefineValues,
};

struct TPageRequest {
    EPageRequest Kind = prNone;
    QString Text;
};

namespace ManualAddress {

// The address as the page wrote it: the browser percent-encodes blanks,
// ">" and the other characters an address may not hold literally (and
// every non-ASCII character as UTF-8); those escapes are undone, while the
// ones the page wrote itself ("%26", "%3D", ...) stay as they are.
QString AsWritten(const QUrl &aUrl);
// The marker in an address as written and the text after it; a
// ">InitDefineValues>" with nothing after it gives "Exit".
TPageRequest Parse(const QString &aAddress);
// True when aFile is aFolder or lies in it or below it (both are made
// canonical first, so ".." and links cannot leave the folder).
bool IsInside(const QString &aFile, const QString &aFolder);
// A page address of the system: "about:blank", a file name optionally
// followed by "?" and a query and by "#" and an anchor.
QUrl ToUrl(const QString &aAddress);

} // namespace ManualAddress

class TManualPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit TManualPage(QObject *aParent = nullptr);

    // Folders whose pages may make requests.
    QStringList TrustedFolders;
    // Whether the page shown now may make requests.
    bool IsTrusted() const;

signals:
    void Request(const TPageRequest &aRequest);

protected:
    bool acceptNavigationRequest(const QUrl &aUrl, NavigationType eType, bool bIsMainFrame) override;

private:
    bool OpenOutside(const QUrl &aUrl);
};

class TManualPane : public QWebEngineView
{
    Q_OBJECT
public:
    explicit TManualPane(QWidget *aParent = nullptr);

    TManualPage *ManualPage() const { return FPage; }
    void SetTrustedFolders(const QStringList &aFolders) { FPage->TrustedFolders = aFolders; }

    // Shows a page address (ManualAddress::ToUrl); "#anchor" alone scrolls
    // the page shown now.
    void Show(const QString &sAddress);
    // The address last asked for (the page may still be loading).
    QUrl Requested() const { return FRequested; }

private:
    TManualPage *FPage;
    QUrl FRequested;
};
