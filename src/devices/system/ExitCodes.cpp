/*
 * Reads exit-code definitions line by line and keeps the resulting lists in one process-wide
 * cache. TCmdLineExitInfo::Init looks a file up by name and, on the first request, has a
 * TExitInfoList parse it; callers then ask that list with GetInfo. The cache is created by the
 * first Instance call and destroyed when the user count drops to zero, which also ends every list
 * it handed out.
 */
#include "devices/system/ExitCodes.h"

#include "foundation/CodePage.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

#include <QFile>
#include <QFileInfo>

namespace {

QStringList ReadTextLines(const QString &aFileName, bool &bOk)
{
    QFile file(aFileName);
    bOk = file.open(QIODevice::ReadOnly);
    if (!bOk) {
        TMsg::Error(QStringLiteral("Cannot open file \"%s\". %s"), { aFileName, file.errorString() });
        return {};
    }
    return SplitAtLineEnds(CodePage::ToUnicode(file.readAll()));
}

std::unique_ptr<TCmdLineExitInfo> gInstance;
int giUsers = 0;

} // namespace

// --- TExitInfoList ------------------------------------------------------------------

bool TExitInfoList::Init(const QString &aFileName)
{
    bool ok = false;
    const QStringList lines = ReadTextLines(aFileName, ok);
    if (!ok)
        return false;
    // Blank lines and lines starting with a colon are skipped but still counted, so the reported
    // number (i + 1) matches the line in the file. Entries read before a bad line stay in the
    // list; the cache therefore discards a list whose Init failed.
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = Trim(lines[i]);
        if (line.isEmpty() || line.startsWith(u':'))
            continue;
        if (!ParseLine(line, i + 1, aFileName))
            return false;
    }
    return true;
}

// A line carries three values: the code, the verdict and the text. The code is either a number or
// "-", which marks the default entry.
bool TExitInfoList::ParseLine(const QString &aLine, int iLine, const QString &aFileName)
{
    TCommaSeparatedValue values;
    values.SetStringLine(aLine + values.Separator);
    if (values.ValueCount() != 3) {
        TMsg::Error(QStringLiteral("Invalid value count at line %d in file %s"), { iLine, aFileName });
        return false;
    }
    auto info = std::make_unique<TExitInfo>();
    // Any word other than "Success", in whatever case, makes the code a failure.
    info->FbSuccess = values.GetValueTrimmed(1).compare(QStringLiteral("Success"), Qt::CaseInsensitive) == 0;
    info->FsText = values.GetStringTrimmed(2);
    const QString code = values.GetValueTrimmed(0);
    if (code == QStringLiteral("-")) {
        if (fDefault)
            TMsg::Warning(QStringLiteral("Default exit code overritten at line %d in file %s"), { iLine, aFileName });
        // The default is kept outside fList, so Count does not include it, and a later "-" line
        // replaces an earlier one.
        fDefault = std::move(info);
        return true;
    }
    int number = 0;
    if (!TryStrToInt(code, number)) {
        TMsg::Error(QStringLiteral("Invalid exit code count at line %d in file %s"), { iLine, aFileName });
        return false;
    }
    info->FnCode = number;
    fList.push_back(std::move(info));
    return true;
}

const TExitInfo *TExitInfoList::GetInfo(std::int32_t aCode) const
{
    for (const auto &info : fList)
        if (info->FnCode == aCode)
            return info.get();
    return fDefault.get();
}

// --- TCmdLineExitInfo ------------------------------------------------------------------

TCmdLineExitInfo *TCmdLineExitInfo::Instance()
{
    if (!gInstance)
        gInstance = std::make_unique<TCmdLineExitInfo>();
    return gInstance.get();
}

void TCmdLineExitInfo::InstanceRelease()
{
    gInstance.reset();
}

void TCmdLineExitInfo::AddUser()
{
    ++giUsers;
}

void TCmdLineExitInfo::RemoveUser()
{
    // The last user takes the cache with it, so a list pointer from Init must not be used after
    // that. The count is set back to zero so that an extra release cannot leave it negative and
    // upset the next AddUser.
    if (--giUsers <= 0) {
        giUsers = 0;
        InstanceRelease();
    }
}

const TExitInfoList *TCmdLineExitInfo::Init(const QString &aFileName)
{
    if (!QFileInfo(aFileName).isFile())
        return nullptr;
    // The comparison ignores case, so two spellings of one name share a list. A hit may return
    // null, which means that parsing failed earlier.
    for (const TEntry &entry : fConfigList)
        if (entry.fsFileName.compare(aFileName, Qt::CaseInsensitive) == 0)
            return entry.fList.get();
    auto list = std::make_unique<TExitInfoList>();
    if (list->Init(aFileName)) {
        TMsg::Info(QStringLiteral("Exit code definition load from %s"), { aFileName });
    } else {
        TMsg::Error(QStringLiteral("Exit code definition ignored from %s"), { aFileName });
        list.reset();
    }
    // A failed file is stored with a null list, so its errors are logged once and not at each
    // request. The lists live on the heap, so pointers already handed out stay valid when the
    // vector grows.
    fConfigList.push_back({ aFileName, std::move(list) });
    return fConfigList.back().fList.get();
}
