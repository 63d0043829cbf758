#include "FileNames.h"

#include "Msg.h"
#include "RegIO.h"
#include "StringUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// An empty text means no folder is set, so passing an empty one to SetProgramFolder brings back
// the search in ProgramFolder.
QString &ProgramFolderOverride()
{
    static QString folder;
    return folder;
}

} // namespace

QString ProgramFolder()
{
    if (!ProgramFolderOverride().isEmpty())
        return ProgramFolderOverride();
    // applicationDirPath needs an application object; before one exists the current folder stands
    // in.
    if (QCoreApplication::instance() == nullptr)
        return QDir::currentPath();
    const QString programDir = QCoreApplication::applicationDirPath();
    // An installed program keeps its data apart from the binaries.
    const QString installedData = QDir::cleanPath(programDir + QLatin1Char('/') + QStringLiteral(TEVRIN_DATA_FROM_BIN));
    if (QFileInfo(installedData).isDir())
        return installedData;
    return programDir;
}

void SetProgramFolder(const QString &aFolder)
{
    ProgramFolderOverride() = aFolder;
}

bool HasDriveLetter(const QString &aName)
{
    return aName.size() >= 2 && aName[1] == QLatin1Char(':') && aName[0].isLetter() && aName[0].unicode() < 128;
}

QString NormalizeDefinitionPath(const QString &aName)
{
    if (HasDriveLetter(aName))
        return QString();
    QString name = aName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

// With base "/data", "..\x\a.def" becomes "/data/../x/a.def" and then "/x/a.def". A relative name
// without a base gives an empty text rather than a path that depends on the current folder.
QString CombinePath(const QString &aBase, const QString &aName)
{
    const QString name = NormalizeDefinitionPath(aName);
    if (name.isEmpty())
        return QString();
    if (QDir::isAbsolutePath(name))
        return QDir::cleanPath(name);
    if (aBase.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(aBase).absoluteFilePath(name));
}

QString ResolveFileName(const QString &aName, bool bMustExist)
{
    static const QString tvdPrefix = QStringLiteral("TVD:");
    static const QString programPrefix = QStringLiteral("Tevrin:");
    const QString name = Dequote(aName, QLatin1Char('"'));
    QString result;
    if (name.startsWith(tvdPrefix)) {
        const QString lastFile = TRegIO::Instance()->LastFile;
        // Before any definition is loaded the folder is empty, so only an absolute name after
        // "TVD:" still resolves.
        const QString folder = lastFile.isEmpty() ? QString() : QFileInfo(lastFile).absolutePath();
        result = CombinePath(folder, name.mid(tvdPrefix.size()));
    } else if (name.startsWith(programPrefix)) {
        result = CombinePath(ProgramFolder(), name.mid(programPrefix.size()));
    } else {
        result = CombinePath(ProgramFolder(), name);
    }
    QString ambiguity;
    if (!result.isEmpty())
        result = MatchFileNameCase(result, &ambiguity);
    // Two names that differ only in case: say so rather than "not found".
    if (bMustExist && !ambiguity.isEmpty())
        throw EMsg(ambiguity, 0x02010A, 0);
    // A folder of that name counts as not found too. The message falls back to the name as written
    // when there is no resolved path.
    if (bMustExist && (result.isEmpty() || !QFileInfo(result).isFile()))
        throw EMsg("File not found: \"%s\"", { result.isEmpty() ? name : result }, 0x02010A, 0);
    return result;
}

QString MatchFileNameCase(const QString &aPath, QString *aError)
{
    if (aError != nullptr)
        aError->clear();
    if (aPath.isEmpty() || QFileInfo::exists(aPath))
        return aPath;
    const QString clean = QDir::cleanPath(aPath);
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString current = clean.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    // Walks down from the root, keeping in current the spelling found so far. An exact match wins
    // for each part, so only the parts that fail are searched for.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part.isEmpty())
            continue;
        const QString exact = current.isEmpty() ? part : QDir(current).filePath(part);
        if (QFileInfo::exists(exact)) {
            current = exact;
            continue;
        }
        const QDir dir(current.isEmpty() ? QStringLiteral(".") : current);
        QStringList matches;
        for (const QString &entry :
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (entry.compare(part, Qt::CaseInsensitive) == 0)
                matches.append(entry);
        if (matches.size() > 1) {
            if (aError != nullptr)
                *aError = QStringLiteral("File name \"%1\" is ambiguous: \"%2\" and \"%3\"")
                              .arg(aPath, dir.filePath(matches[0]), dir.filePath(matches[1]));
            return aPath;
        }
        if (matches.isEmpty())
            return aPath;
        current = current.isEmpty() ? matches[0] : QDir(current).filePath(matches[0]);
    }
    return current;
}

QString FileKindText(const QString &sPath)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(sPath).constData(), &info) != 0)
        return QString();
    switch (info.st_mode & S_IFMT) {
    case S_IFDIR:
        return QStringLiteral("a folder");
    case S_IFIFO:
        return QStringLiteral("a pipe");
    case S_IFCHR:
        return QStringLiteral("a character device");
    case S_IFBLK:
        return QStringLiteral("a block device");
    case S_IFSOCK:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("a file");
    }
}
