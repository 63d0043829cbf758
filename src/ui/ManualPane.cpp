/*
 * Shows pages in one of two stacked viewers, a text browser or a web engine view built on first
 * use, and turns navigation to certain marked addresses into signals instead of page loads. Show
 * builds a URL, and ShowUrl records it in FRequested and picks the viewer by FOwnPages. A link
 * clicked in either viewer is first turned back into its written form and searched for a marker. A
 * marked address is emitted as Request if the page that holds the link lies under one of the
 * trusted folders, and is otherwise reported as a warning. Unmarked file and about links stay in
 * the pane, web and mail links go to the desktop.
 */
#include "ui/ManualPane.h"

#include "foundation/Msg.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

const QLatin1String kCallTestItem(">CallTestItem>");
const QLatin1String kInitDefineValues(">InitDefineValues>");

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes an address cannot carry literally: the browser escaped them.
bool EscapedByBrowser(int iByte)
{
    // Covers the blank and, from 0x7F up, the bytes of UTF-8 sequences. "%", "&", "=" and "#" are
    // in neither this range nor the list below, so their escapes are kept.
    if (iByte <= 0x20 || iByte >= 0x7F)
        return true;
    switch (iByte) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

QString Canonical(const QString &aPath)
{
    const QFileInfo info(aPath);
    // canonicalFilePath gives an empty string for a file that does not exist. The cleaned absolute
    // path then still has its ".." removed, though links in it are not resolved.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

namespace ManualAddress {

QString AsWritten(const QUrl &aUrl)
{
    const QByteArray encoded = aUrl.toEncoded(QUrl::FullyEncoded);
    QByteArray written;
    written.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        // The bound makes sure that both hex digits exist, so a "%" at the very end is copied as
        // it stands. Example: "%3ECallTestItem%3EA%26B" becomes ">CallTestItem>A%26B", since 0x3E
        // is ">" from the list while 0x26, "&", is not in it.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            const int high = HexValue(encoded[i + 1]);
            const int low = HexValue(encoded[i + 2]);
            if (high >= 0 && low >= 0 && EscapedByBrowser(high * 16 + low)) {
                written += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        written += encoded[i];
    }
    // Decoded once all bytes are together, because a non-ASCII character arrives as several
    // escapes that mean nothing singly.
    return QString::fromUtf8(written);
}

TPageRequest Parse(const QString &aAddress)
{
    TPageRequest request;
    // This marker is looked for first and wins when an address holds both, whichever stands
    // earlier. Without a marker the request keeps its default kind prNone, which callers take as
    // an ordinary link.
    if (const qsizetype at = aAddress.indexOf(kCallTestItem); at >= 0) {
        request.Kind = prCallTestItem;
        request.Text = aAddress.mid(at + kCallTestItem.size());
    } else if (const qsizetype at2 = aAddress.indexOf(kInitDefineValues); at2 >= 0) {
        request.Kind = prInitDefineValues;
        request.Text = aAddress.mid(at2 + kInitDefineValues.size());
        if (request.Text.isEmpty())
            request.Text = QStringLiteral("Exit");
    }
    return request;
}

bool IsInside(const QString &aFile, const QString &aFolder)
{
    if (aFile.isEmpty() || aFolder.isEmpty())
        return false;
    const QString file = Canonical(aFile);
    const QString folder = Canonical(aFolder);
    // The slash at the end keeps a sibling such as "/app/Ui2/a.htm" from counting as inside
    // "/app/Ui". A root folder already ends in one.
    return file == folder || file.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

QUrl ToUrl(const QString &aAddress)
{
    if (aAddress.isEmpty() || aAddress.startsWith(QLatin1String("about:")))
        return QUrl(aAddress.isEmpty() ? QStringLiteral("about:blank") : aAddress);
    QString path = aAddress;
    QString anchor;
    QString query;
    // "#" and "?" are legal in file names, so an address that names an existing file as a whole is
    // not split. Otherwise "C:/m/a.htm?x=1#top" loses "top" first and then "x=1", leaving the path
    // "C:/m/a.htm".
    if (!QFileInfo(path).isFile()) {
        if (const qsizetype hash = path.lastIndexOf(QLatin1Char('#')); hash >= 0) {
            anchor = path.mid(hash + 1);
            path.truncate(hash);
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // The file test is repeated because cutting off the anchor may have left the name of an
        // existing file that has a "?" in it.
        if (const qsizetype mark = path.indexOf(QLatin1Char('?'), slash + 1); mark >= 0 && !QFileInfo(path).isFile()) {
            query = path.mid(mark + 1);
            path.truncate(mark);
        }
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (!query.isEmpty())
        url.setQuery(query);
    // Tested for null, not for empty: an address ending in a bare "#" keeps an empty fragment, one
    // without "#" gets none.
    if (!anchor.isNull())
        url.setFragment(anchor);
    return url;
}

} // namespace ManualAddress

TManualPage::TManualPage(QObject *aParent)
    : QWebEnginePage(aParent)
{
    // Pages written on Windows stations often name no character set.
    settings()->setDefaultTextEncoding(QStringLiteral("windows-1252"));
}

bool TManualPage::IsTrusted() const
{
    // url() is the page now shown, the one that asks, and not the address it wants to go to.
    return IsTrusted(url(), TrustedFolders);
}

bool TManualPage::IsTrusted(const QUrl &aUrl, const QStringList &aFolders)
{
    if (!aUrl.isLocalFile())
        return false;
    const QString file = aUrl.toLocalFile();
    for (const QString &folder : aFolders)
        if (ManualAddress::IsInside(file, folder))
            return true;
    return false;
}

bool TManualPage::acceptNavigationRequest(const QUrl &aUrl, NavigationType eType, bool bIsMainFrame)
{
    // The marker test comes before the test for typed navigation, so an address set by the program
    // that holds a marker is handled as a request too and loads nothing.
    const QString address = ManualAddress::AsWritten(aUrl);
    const TPageRequest request = ManualAddress::Parse(address);
    if (request.Kind != prNone) {
        if (bIsMainFrame && IsTrusted())
            emit Request(request);
        else
            TMsg::Warning(QStringLiteral("Request ignored - page not opened by Tevrin: %s"), { address });
        return false; // the page stays
    }
    if (eType == NavigationTypeTyped)
        return true; // the program's own navigation
    // A data address is let through in subframes but not as the main page. What is left goes to
    // OpenOutside, whose false result also refuses the navigation here.
    const QString scheme = aUrl.scheme();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("about")
        || (!bIsMainFrame && scheme == QLatin1String("data")))
        return true;
    return OpenOutside(aUrl);
}

bool TManualPage::OpenOutside(const QUrl &aUrl)
{
    const QString scheme = aUrl.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(aUrl);
    else
        TMsg::Warning(QStringLiteral("Link not followed: %s"), { aUrl.toString() });
    return false;
}

TManualPane::TManualPane(QWidget *aParent)
    : QStackedWidget(aParent)
    , FOwnView(new QTextBrowser(this))
{
    // Links are the pane's to follow, as the browser's are the page's.
    FOwnView->setOpenLinks(false);
    FOwnView->setFrameShape(QFrame::NoFrame);
    // With open links off, QTextBrowser still emits anchorClicked but loads nothing itself, so
    // OwnLink decides about the click.
    connect(FOwnView, &QTextBrowser::anchorClicked, this, &TManualPane::OwnLink);
    addWidget(FOwnView);
    setToolTip(QStringLiteral("Indicates test manual"));
    setStatusTip(toolTip());
}

void TManualPane::SetTrustedFolders(const QStringList &aFolders)
{
    // Kept in the pane as well, because the page may not exist yet; Page() hands the list over
    // when it creates one.
    FTrustedFolders = aFolders;
    if (FPage)
        FPage->TrustedFolders = aFolders;
}

TManualPage *TManualPane::Page()
{
    // The page is a child of the view and the view a child of the pane, so Qt frees both with the
    // pane.
    if (!FPage) {
        FWebView = new QWebEngineView(this);
        FPage = new TManualPage(FWebView);
        FPage->TrustedFolders = FTrustedFolders;
        FWebView->setPage(FPage);
        FWebView->setToolTip(toolTip());
        FWebView->setStatusTip(statusTip());
        connect(FPage, &TManualPage::Request, this, &TManualPane::Request);
        // Forwarded only while the browser is in front. ShowOwn loads about:blank into a hidden
        // browser, and the end of that load must not be reported as the end of the page asked for.
        connect(FWebView, &QWebEngineView::loadFinished, this, [this](bool bOk) {
            if (currentWidget() == FWebView)
                emit loadFinished(bOk);
        });
        addWidget(FWebView);
    }
    return FPage;
}

QUrl TManualPane::url() const
{
    // Before the first manual FWebView is null and the text viewer is current, so this gives
    // FOwnUrl.
    return currentWidget() == FWebView ? FWebView->url() : FOwnUrl;
}

bool TManualPane::IsOwnPage(const QUrl &aUrl) const
{
    if (aUrl.scheme() == QLatin1String("about"))
        return true;
    if (!aUrl.isLocalFile())
        return false;
    // toLocalFile leaves out query and anchor, so "ready.htm#x" still matches the entry
    // "ready.htm".
    const QString file = QFileInfo(aUrl.toLocalFile()).absoluteFilePath();
    for (const QString &own : FOwnPages)
        if (!own.isEmpty() && QFileInfo(own).absoluteFilePath() == file)
            return true;
    return false;
}

void TManualPane::Show(const QString &sAddress)
{
    QUrl url;
    if (sAddress.startsWith(QLatin1Char('#'))) {
        // FRequested may still be loading, when url() could yet name the page before it.
        url = FRequested.isValid() ? FRequested : this->url();
        url.setFragment(sAddress.mid(1));
    } else {
        url = ManualAddress::ToUrl(sAddress);
    }
    ShowUrl(url);
}

void TManualPane::ShowUrl(const QUrl &aUrl)
{
    FRequested = aUrl;
    if (IsOwnPage(aUrl))
        ShowOwn(aUrl);
    else
        ShowInBrowser(aUrl);
}

void TManualPane::ShowOwn(const QUrl &aUrl)
{
    // A manual left in the browser must not go on behind the page.
    if (FPage && FPage->url() != QUrl(QStringLiteral("about:blank")))
        FPage->setUrl(QUrl(QStringLiteral("about:blank")));
    FOwnUrl = aUrl;
    if (aUrl.scheme() == QLatin1String("about"))
        FOwnView->clear();
    else
        FOwnView->setSource(aUrl);
    setCurrentWidget(FOwnView);
    // Emitted last, when FOwnUrl and the current widget are set, so a receiver that calls url()
    // gets the new page.
    emit loadFinished(true);
}

void TManualPane::ShowInBrowser(const QUrl &aUrl)
{
    // Page() must run first: it creates FWebView, which the next line needs.
    Page()->setUrl(aUrl);
    setCurrentWidget(FWebView);
}

// A link on a page of the program's own, followed as the browser follows
// one on a manual page.
void TManualPane::OwnLink(const QUrl &aLink)
{
    // The link is parsed as it stands, before it is resolved against the page, so the text after a
    // marker does not pass through path resolution.
    const TPageRequest request = ManualAddress::Parse(ManualAddress::AsWritten(aLink));
    const QUrl shown = FOwnUrl;
    if (request.Kind != prNone) {
        if (TManualPage::IsTrusted(shown, FTrustedFolders))
            emit Request(request);
        else
            TMsg::Warning(QStringLiteral("Request ignored - page not opened by Tevrin: %s"),
                { ManualAddress::AsWritten(shown.resolved(aLink)) });
        return;
    }
    const QUrl target = shown.resolved(aLink);
    if (target.scheme() == QLatin1String("file") || target.scheme() == QLatin1String("about")) {
        // Goes through ShowUrl and not ShowOwn, so a link on an own page can also lead to a manual
        // in the browser.
        ShowUrl(target);
        return;
    }
    TManualPage::OpenOutside(target);
}
