#include "devices/system/IdFile.h"

#include "devices/system/ExecuteArguments.h"
#include "devices/system/IdFileStore.h"
#include "devices/system/SysCommon.h"
#include "engine/IdPools.h"
#include "foundation/FileNames.h"
#include "foundation/RegIO.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <limits>

// --- TRange -------------------------------------------------------------------

namespace {

bool ParseRange(const QString &aItem, std::int64_t &aMin, std::int64_t &aMax)
{
    const qsizetype dots = aItem.indexOf(QStringLiteral(".."));
    // Rejects an item without dots (-1) and one that starts with them (0), as both lack a lower
    // bound. In "10..20" the dots are at 2, which gives "10" and "20".
    if (dots <= 0)
        return false;
    const QString left = aItem.left(dots);
    const QString right = aItem.mid(dots + 2);
    // Blanks are separators, so "1 .. 2" never reaches here as one item; a
    // number with a blank inside must not either.
    if (left != Trim(left) || right != Trim(right) || right.isEmpty())
        return false;
    return TryStrToInt64(left, aMin) && TryStrToInt64(right, aMax);
}

} // namespace

int TRange::Init(const QString &aText)
{
    // Each call starts from nothing, so new ranges replace the old ones and are not added to them.
    // Both vectors grow together; index i in one belongs to index i in the other.
    faMin.clear();
    faMax.clear();
    for (const QString &item : ExecuteArgs::SplitItems(aText, QStringLiteral("; \t"))) {
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        if (!ParseRange(item, lo, hi))
            continue;
        faMin.push_back(lo);
        faMax.push_back(hi);
    }
    return Count();
}

// Both bounds belong to the range. Without ranges no value is inside, so an empty TRange does not
// mean "no limit".
bool TRange::ValueInRange(std::int64_t aValue) const
{
    for (size_t i = 0; i < faMin.size(); ++i)
        if (faMin[i] <= aValue && aValue <= faMax[i])
            return true;
    return false;
}

bool TRange::GetNextValue(std::int64_t &aValue, std::int64_t iStep) const
{
    std::int64_t value = 0;
    // Past the largest number there is no next one; wrapping would hand out
    // a negative number as if it were fresh.
    if (__builtin_add_overflow(aValue, iStep, &value))
        return false;
    // With ranges 10..20 and 30..40 and step 1, 15 gives 16, while 20 becomes 21, misses the first
    // range and is raised to 30. From 40 the result is false and aValue is left at 41, whereas an
    // overflow leaves it untouched. Ranges are tried in stored order, so they need to ascend: with
    // 30..40 first, 5 would jump to 30 and pass over 10..20.
    aValue = value;
    for (size_t i = 0; i < faMin.size(); ++i) {
        if (aValue < faMin[i])
            aValue = faMin[i];
        if (faMin[i] <= aValue && aValue <= faMax[i])
            return true;
    }
    return false;
}

QString TRange::BoundaryInfo() const
{
    QString info;
    // Numbered from 1 for the log, as in "1:10..20; 2:30..40; ".
    for (size_t i = 0; i < faMin.size(); ++i)
        info += Format(QStringLiteral("%d:%d..%d; "), { int(i + 1), (long long)faMin[i], (long long)faMax[i] });
    return info;
}

// --- common -----------------------------------------------------------------------

void TCmdIdBase::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdIdBase.Init: ") + sParameter);
    TCommand::Init(sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    const QString named = values.GetStringTrimmed(1);
    // A file a pool serves need not be there: the station may be cut off
    // from the folder that had it.
    fsPool = IdPoolOf(named, ResolveFileName(named, false));
    fsSourceFile = ResolveFileName(named, fsPool.isEmpty());
    fsVariableName = values.GetValueTrimmed(2);
}

void TCmdIdBase::Fail(const std::exception &aError)
{
    // A coded error shows its text; the id line is for the load report only.
    const auto *coded = dynamic_cast<const EMsg *>(&aError);
    Conclude(SysCmd::Failed(this, coded ? coded->Text() : SysCmd::ErrorMessage(aError)));
}

// --- GetNextID ----------------------------------------------------------------------

TCmdIdGetNext::TCmdIdGetNext(TDevice *AOwner)
    : TCmdIdBase(AOwner)
    , fRanges(std::make_unique<TRange>())
{
}

TCmdIdGetNext::~TCmdIdGetNext() = default;

void TCmdIdGetNext::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdIdGetNext.Init: ") + sParameter);
    TCmdIdBase::Init(sParameter);
    if (fsPool.isEmpty())
        ReadHeader();
    else
        TMsg::Info(QStringLiteral("ID file \"%s\" is served by the fleet database's ID pool \"%s\""),
            { fsSourceFile, fsPool });
    if (!TVariableManager::Instance()->Confirm(fsVariableName, ectIsInteger))
        throw EMsg(
            QStringLiteral("Variable \"%s\" is not defined or not an integer!"), { fsVariableName }, 0x11A60A, 0);
}

void TCmdIdGetNext::ReadHeader()
{
    TMsg::Info(QStringLiteral("Load ID file \"%s\""), { fsSourceFile });
    // Only the ranges and the sorted flag are kept from this reading. The file is named again in
    // every NextId call.
    const IdFile::THeader header = IdFile::ReadHeader(IdFile::ReadLines(fsSourceFile));
    for (const QString &ranges : header.fRanges)
        if (fRanges->Init(ranges) > 0)
            TMsg::Info(QStringLiteral("Initialized serial number ranges: ") + fRanges->BoundaryInfo());
    fbSortedList = header.fbSorted;
    // A header without the start directive stops the load, even if its ranges were read.
    if (!header.fbStart)
        throw EMsg(QStringLiteral("Directive \"#Start\" missed in ID file: ") + fsSourceFile, 0x11A20A, 0);
}

void TCmdIdGetNext::Execute(const QString &)
{
    CmdResult = crFailed;
    std::int64_t next = 0;
    try {
        const IdFile::TLeaseTerms terms { IdFile::StationHolder(), TRegIO::Instance()->IdLeaseHours() };
        next = fsPool.isEmpty() ? IdFile::NextId(fsSourceFile, fbSortedList, *fRanges, IdFile::ciLockWaitMSecs, terms)
                                : IdFile::NextIdFromPool(fsPool, fsSourceFile);
        TVariableManager::Instance()->SetValue(fsVariableName, next);
        TMsg::Trace(QStringLiteral("New ID stored in %s=%d"), { fsVariableName, (long long)next });
    } catch (const std::exception &e) {
        Fail(e);
        return;
    }
    UnitId(QString::number(next));
    Conclude(crDone);
}

// --- RegisterID -----------------------------------------------------------------------

void TCmdIdRegister::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdIdRegister.Init: ") + sParameter);
    TCmdIdBase::Init(sParameter);
    if (!TVariableManager::Instance()->Confirm(fsVariableName, ectIsDeclared))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined!"), { fsVariableName }, 0x11A70A, 0);
}

void TCmdIdRegister::Execute(const QString &)
{
    CmdResult = crFailed;
    const QString value = Trim(TVariableManager::Instance()->GetAsStr(fsVariableName));
    try {
        if (fsPool.isEmpty())
            IdFile::Register(fsSourceFile, value);
        else
            IdFile::RegisterInPool(fsPool, value);
    } catch (const std::exception &e) {
        Fail(e);
        return;
    }
    LogValue(value);
    UnitId(value);
    UnitIdentified(value);
    Conclude(crDone);
}
