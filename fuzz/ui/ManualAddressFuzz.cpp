// Addresses of the test manual pane: what a page links to (as the browser
// hands it over, and as the system writes a page address), the requests
// that address carries and whether it stays inside a trusted folder.

#include "FuzzSupport.h"

#include "ui/ManualPane.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using FuzzSupport::Check;

QString gsFolder;

void Request(const QString &aAddress)
{
    const TPageRequest request = ManualAddress::Parse(aAddress);
    Check(request.Kind != prNone || request.Text.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *aArgc, char ***aArgv)
{
    static QCoreApplication app(*aArgc, *aArgv);
    static QTemporaryDir folder;
    Check(folder.isValid());
    gsFolder = folder.path();
    QDir(gsFolder).mkpath(QStringLiteral("manual/sub"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    Request(text);
    Request(ManualAddress::AsWritten(QUrl(text)));
    Request(ManualAddress::AsWritten(QUrl(text, QUrl::StrictMode)));
    const QUrl page = ManualAddress::ToUrl(text);
    Request(ManualAddress::AsWritten(page));
    const QString manual = QDir(gsFolder).filePath(QStringLiteral("manual"));
    (void)ManualAddress::IsInside(manual + QLatin1Char('/') + text, manual);
    (void)ManualAddress::IsInside(page.toLocalFile(), manual);
    return 0;
}
