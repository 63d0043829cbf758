#include "RegIO.h"

#include "Msg.h"
#include "ProgramInfo.h"
#include "StringUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace {

// Owns the shared object. Pointers from Instance() are invalid after InstanceRelease(), and the
// next Instance() makes a new object.
std::unique_ptr<TRegIO> gRegIO;

// The native store's own file on this platform, located afresh each time
// (QSettings caches its default folders for the life of the process, so a
// changed XDG_CONFIG_HOME would otherwise go unnoticed).
QString StorePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder + QLatin1Char('/') + MakerName() + QStringLiteral("/Tevrin2.conf");
}

// A settings file is a few kilobytes. QSettings reads a file whole, and to
// several times its size in memory: one far larger is no settings file and
// is neither read nor written.
constexpr qint64 kMaxStoreBytes = 1 << 20;

// Null for a file over kMaxStoreBytes.
std::unique_ptr<QSettings> OpenStore()
{
    const QString path = StorePath();
    if (QFileInfo(path).size() > kMaxStoreBytes)
        return nullptr;
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString StoredText(const QString &sKey)
{
    const std::unique_ptr<QSettings> s = OpenStore();
    return s ? s->value(sKey).toString().trimmed() : QString();
}

// A value that is missing or cannot be read keeps its default: a hand-edited
// or damaged store must never stop the program. StoredValue gives an
// invalid value, after a warning, for a missing one.
QVariant StoredValue(QSettings &s, const char *aKey)
{
    const QVariant v = s.value(QLatin1String(aKey));
    if (!v.isValid())
        TMsg::Warning("Setting \"%s\" is missing, the default is used", { aKey });
    return v;
}

void ReadInt(QSettings &s, const char *aKey, int &aValue)
{
    const QVariant v = StoredValue(s, aKey);
    if (!v.isValid())
        return;
    bool ok = false;
    const int i = v.toInt(&ok);
    if (!ok) {
        TMsg::Warning("Setting \"%s\" is not a number, the default is used", { aKey });
        return;
    }
    aValue = i;
}

void ReadString(QSettings &s, const char *aKey, QString &aValue)
{
    const QVariant v = StoredValue(s, aKey);
    if (v.isValid())
        aValue = v.toString();
}

void ReadBool(QSettings &s, const char *aKey, bool &aValue)
{
    // Starting from the current value keeps it when ReadInt finds nothing usable. Any number but 0
    // is true, while the word "true" is not a number and changes nothing.
    int i = aValue ? 1 : 0;
    ReadInt(s, aKey, i);
    aValue = i != 0;
}

// A size outside what the window can lay out keeps the default.
void ReadTextScale(QSettings &s, int &aValue)
{
    int scale = aValue;
    ReadInt(s, "tsz", scale);
    if (scale >= TRegIO::ciMinTextScale && scale <= TRegIO::ciMaxTextScale)
        aValue = scale;
    else
        TMsg::Warning("Setting \"%s\" is out of range, the default is used", { "tsz" });
}

// The recent-file list is stored with CR LF between entries.
QString ToStore(const QString &aList)
{
    QString s = aList;
    // Going to plain LF first keeps existing pairs whole; otherwise "a\r\nb" would end up with two
    // CRs.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s;
}

} // namespace

void TRegIO::LoadPortMap(QSettings &s)
{
    s.beginGroup(QStringLiteral("Ports"));
    // Upper case matches the "COM" names that PortDevicePath builds, so a hand-written "com3" is
    // found too.
    for (const QString &key : s.childKeys())
        PortMap.insert(key.toUpper(), s.value(key).toString());
    // Without this, later lookups through s would stay inside the Ports group.
    s.endGroup();
}

// COM names in any case, as in "Ports"; define names as they are written.
void TRegIO::LoadSocketGroup(QSettings &s)
{
    SocketDefines.clear();
    s.beginGroup(QStringLiteral("Socket%1").arg(Socket()));
    s.beginGroup(QStringLiteral("Ports"));
    for (const QString &key : s.childKeys())
        PortMap.insert(key.toUpper(), s.value(key).toString());
    s.endGroup();
    s.beginGroup(QStringLiteral("Defines"));
    for (const QString &key : s.childKeys()) {
        // An unquoted value with commas reads as a list.
        const QVariant v = s.value(key);
        const QString value
            = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
        SocketDefines.emplace_back(key, value.trimmed());
    }
    s.endGroup();
    s.endGroup();
}

void TRegIO::ChooseSocket(int iSocket)
{
    FSocket = iSocket;
    fbSocketNamed = true;
}

// Read once: the socket of a process never changes while it runs.
int TRegIO::Socket() const
{
    if (FSocket)
        return *FSocket;
    FSocket = 0;
    const QVariant v = OpenStore()->value(QStringLiteral("Socket"));
    if (!v.isValid())
        return 0;
    bool ok = false;
    const int socket = v.toString().trimmed().toInt(&ok);
    if (!ok || socket < 0) {
        TMsg::Warning(QStringLiteral("Setting \"Socket\" is not a number of 0 or more, 0 is used"));
        return 0;
    }
    FSocket = socket;
    fbSocketNamed = true;
    return socket;
}

bool TRegIO::SocketNamed() const
{
    Socket();
    return fbSocketNamed;
}

QString TRegIO::Station() const
{
    const std::unique_ptr<QSettings> s = OpenStore();
    const QString own = s->value(QStringLiteral("Socket%1/Station").arg(Socket())).toString().trimmed();
    return own.isEmpty() ? s->value(QStringLiteral("Station")).toString().trimmed() : own;
}

QString TRegIO::PortDevicePath(int iCom) const
{
    const QString mapped = PortMap.value(QStringLiteral("COM%1").arg(iCom));
    // COM numbers start at 1 and ttyS numbers at 0: an unmapped COM3 gives /dev/ttyS2. An entry
    // with an empty path counts as unmapped.
    return mapped.isEmpty() ? QStringLiteral("/dev/ttyS%1").arg(iCom - 1) : mapped;
}

TRegIO *TRegIO::Instance()
{
    if (!gRegIO)
        gRegIO = std::make_unique<TRegIO>();
    return gRegIO.get();
}

void TRegIO::InstanceRelease()
{
    gRegIO.reset();
}

QString TRegIO::FileName() const
{
    return StorePath();
}

QString TRegIO::HomePage() const
{
    return StoredText(QStringLiteral("HomePage"));
}

QString TRegIO::ResultsFile() const
{
    return StoredText(QStringLiteral("ResultsFile"));
}

int TRegIO::IdLeaseHours() const
{
    const std::unique_ptr<QSettings> s = OpenStore();
    const QVariant v = s ? s->value(QStringLiteral("IdLeaseHours")) : QVariant();
    if (!v.isValid())
        return ciDefaultIdLeaseHours;
    bool ok = false;
    const int hours = v.toString().trimmed().toInt(&ok);
    if (ok && hours > 0)
        return hours;
    TMsg::Warning("Setting \"%s\" is not a positive number, the default is used", { "IdLeaseHours" });
    return ciDefaultIdLeaseHours;
}

QString TRegIO::StationValue(const QString &sGroup, const QString &sKey) const
{
    return StoredText(sGroup.isEmpty() ? sKey : sGroup + QLatin1Char('/') + sKey);
}

TRegIO::TLiteralGroup TRegIO::LiteralGroup(const QString &sGroup) const
{
    QFile file(StorePath());
    if (file.size() > kMaxStoreBytes || !file.open(QIODevice::ReadOnly))
        return {};
    return ParseLiteralGroup(file.readAll(), sGroup);
}

namespace {

// A key as the store writes one back: a blank as "%20", a character beyond
// Latin-1 as "%U20AC". Any other "%" stays as it is.
QString UnescapedKey(const QString &sKey)
{
    QString key;
    for (qsizetype i = 0; i < sKey.size(); ++i) {
        bool ok = false;
        if (sKey[i] == QLatin1Char('%') && sKey.mid(i + 1, 1) == QLatin1String("U")) {
            const uint code = sKey.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok && sKey.mid(i + 2, 4).size() == 4) {
                key += QChar(char16_t(code));
                i += 5;
                continue;
            }
        } else if (sKey[i] == QLatin1Char('%')) {
            const uint code = sKey.mid(i + 1, 2).toUInt(&ok, 16);
            if (ok && sKey.mid(i + 1, 2).size() == 2) {
                key += QChar(char16_t(code));
                i += 2;
                continue;
            }
        }
        key += sKey[i];
    }
    return key;
}

} // namespace

TRegIO::TLiteralGroup TRegIO::ParseLiteralGroup(const QByteArray &aText, const QString &sGroup)
{
    TLiteralGroup lines;
    bool inGroup = false;
    for (const QString &raw : TextLines(QString::fromUtf8(aText))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inGroup = line.mid(1, line.size() - 2).trimmed() == sGroup;
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        // A file name may hold "=", a value of these groups does not.
        const qsizetype equals = line.lastIndexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = UnescapedKey(line.left(equals).trimmed());
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (!key.isEmpty())
            lines.emplace_back(key, value);
    }
    return lines;
}

bool TRegIO::CurrentUserLoad()
{
    std::unique_ptr<QSettings> s = OpenStore();
    if (!s) {
        TMsg::Warning("Settings file \"%s\" cannot be read, the defaults are used", { StorePath() });
        return false;
    }
    if (!QFileInfo::exists(s->fileName()) || s->allKeys().isEmpty())
        return false;
    if (s->status() != QSettings::NoError)
        TMsg::Warning("Settings file \"%s\" cannot be read, the defaults are used", { s->fileName() });
    ReadInt(*s, "pl", Position.Left);
    ReadInt(*s, "pt", Position.Top);
    ReadInt(*s, "pr", Position.Right);
    ReadInt(*s, "pb", Position.Bottom);
    ReadInt(*s, "ph", SplitterPosH);
    ReadInt(*s, "pv", SplitterPosV);
    ReadString(*s, "lf", LastFile);
    ReadString(*s, "rf", RecentFileList);
    ReadBool(*s, "vmt", ViewMsgTrace);
    ReadBool(*s, "stt", ShowToolbarTips);
    ReadBool(*s, "stc", ShowToolbarCaption);
    ReadBool(*s, "stb", ShowTreeButtonAndLines);
    ReadBool(*s, "scl", ShowCmdLineInTreeView);
    ReadBool(*s, "ose", OptionsSkipErrors);
    // Written only by later versions: absent means on.
    ShowErrorReportDlg = EndOnFailure = true;
    if (s->contains(QStringLiteral("sed")))
        ReadBool(*s, "sed", ShowErrorReportDlg);
    if (s->contains(QStringLiteral("eof")))
        ReadBool(*s, "eof", EndOnFailure);
    if (s->contains(QStringLiteral("cp")))
        CodePage = s->value(QStringLiteral("cp")).toString();
    TextScale = 100;
    if (s->contains(QStringLiteral("tsz")))
        ReadTextScale(*s, TextScale);
    LoadPortMap(*s);
    LoadSocketGroup(*s);
    return true;
}

bool TRegIO::CurrentUserSave()
{
    return CurrentUserSave(true);
}

bool TRegIO::CurrentUserSave(bool bLayout)
{
    std::unique_ptr<QSettings> s = OpenStore();
    if (!s || !s->isWritable()) {
        LastError = QStringLiteral("No permission to write in the user registry file!");
        return false;
    }
    if (bLayout) {
        s->setValue(QStringLiteral("pl"), Position.Left);
        s->setValue(QStringLiteral("pt"), Position.Top);
        s->setValue(QStringLiteral("pr"), Position.Right);
        s->setValue(QStringLiteral("pb"), Position.Bottom);
        s->setValue(QStringLiteral("ph"), SplitterPosH);
        s->setValue(QStringLiteral("pv"), SplitterPosV);
        s->setValue(QStringLiteral("tsz"), TextScale);
    } else {
        // A store made by the headless runner still needs every value.
        for (const char *key : { "pl", "pt", "pr", "pb", "ph", "pv" })
            if (!s->contains(QLatin1String(key)))
                s->setValue(QLatin1String(key), 0);
    }
    s->setValue(QStringLiteral("lf"), LastFile);
    s->setValue(QStringLiteral("rf"), ToStore(RecentFileList));
    s->setValue(QStringLiteral("vmt"), int(ViewMsgTrace));
    s->setValue(QStringLiteral("stt"), int(ShowToolbarTips));
    s->setValue(QStringLiteral("stc"), int(ShowToolbarCaption));
    s->setValue(QStringLiteral("stb"), int(ShowTreeButtonAndLines));
    s->setValue(QStringLiteral("scl"), int(ShowCmdLineInTreeView));
    s->setValue(QStringLiteral("ose"), int(OptionsSkipErrors));
    s->setValue(QStringLiteral("sed"), int(ShowErrorReportDlg));
    s->setValue(QStringLiteral("eof"), int(EndOnFailure));
    s->setValue(QStringLiteral("cp"), CodePage);
    s->sync();
    if (s->status() != QSettings::NoError) {
        LastError = QStringLiteral("No permission to write in the user registry file!");
        return false;
    }
    LastError.clear();
    return true;
}
