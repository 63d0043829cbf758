#pragma once

// The test-manual pane: the pages Tevrin shows (the ready page, default and
// define documents, pages of the HTML viewer device) and the requests those
// pages make of the program by navigating to an address that contains
// ">CallTestItem>" or ">InitDefineValues>".
//
// The program's own pages (the ready and the load-error page) are shown by
// a plain rich-text viewer; the web engine, which costs the window more than
// everything else together, starts with the first page of a manual.
//
// The requests start test cases and set defines that later lines substitute
// into commands and file names, so they are taken only from the main frame
// of a local page inside the folders Tevrin trusts (the program's Ui folder,
// the definition's folder and its subfolders). Links to the web or to mail
// open in the desktop's programs, never in the pane.

#include <QStackedWidget>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

class QTextBrowser;
class QWebEngineView;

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
    // Whether a page at aUrl may make requests.
    static bool IsTrusted(const QUrl &aUrl, const QStringList &aFolders);
    // Opens a link to the web or to mail in the desktop's programs; any
    // other is not followed. Always false: the page stays.
    static bool OpenOutside(const QUrl &aUrl);

signals:
    void Request(const TPageRequest &aRequest);

protected:
    bool acceptNavigationRequest(const QUrl &aUrl, NavigationType eType, bool bIsMainFrame) override;
};

class TManualPane : public QStackedWidget
{
    Q_OBJECT
public:
    explicit TManualPane(QWidget *aParent = nullptr);

    void SetTrustedFolders(const QStringList &aFolders);
    // Pages shown without the web engine: files of the program's own.
    void SetOwnPages(const QStringList &aFiles) { FOwnPages = aFiles; }

    // Shows a page address (ManualAddress::ToUrl); "#anchor" alone scrolls
    // the page shown now.
    void Show(const QString &sAddress);
    // The address last asked for (the page may still be loading).
    QUrl Requested() const { return FRequested; }
    // The page shown now, once it is loaded.
    QUrl url() const;
    // The web engine's page and view; null until a manual page was shown.
    TManualPage *ManualPage() const { return FPage; }
    QWebEngineView *WebView() const { return FWebView; }

signals:
    void Request(const TPageRequest &aRequest);
    // A page finished loading (a page of the program's own at once).
    void loadFinished(bool bOk);

private:
    bool IsOwnPage(const QUrl &aUrl) const;
    void ShowUrl(const QUrl &aUrl);
    void ShowOwn(const QUrl &aUrl);
    void ShowInBrowser(const QUrl &aUrl);
    void OwnLink(const QUrl &aLink);
    TManualPage *Page();

    QTextBrowser *FOwnView;
    QWebEngineView *FWebView = nullptr;
    TManualPage *FPage = nullptr;
    QStringList FTrustedFolders;
    QStringList FOwnPages;
    QUrl FRequested;
    QUrl FOwnUrl; // the own page shown
};
