#include "CliSession.h"

#include "DevicesReport.h"
#include "FleetCommands.h"
#include "HeadlessOperator.h"
#include "ResultsReport.h"
#include "SocketsRunner.h"
#include "StatusLines.h"
#include "StopSignals.h"

#include "definition/DefinitionLoader.h"
#include "devices/DeviceTypes.h"
#include "engine/ProcessRunner.h"
#include "engine/RunMonitor.h"
#include "engine/RunResults.h"
#include "engine/TestTree.h"
#include "engine/ValueLog.h"
#include "fleet/FleetIdService.h"
#include "fleet/FleetUploader.h"
#include "foundation/CodePage.h"
#include "foundation/EscTaggedString.h"
#include "foundation/FileNames.h"
#include "foundation/Format.h"
#include "foundation/LockedFile.h"
#include "foundation/Msg.h"
#include "foundation/ProtocolLines.h"
#include "foundation/RegIO.h"
#include "report/Report.h"
#include "results/ResultsStore.h"
#include "results/ResultsWriter.h"
#include "results/StationSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user database comes first and the USER variable is only the fallback. The result is empty
// when neither gives a name.
QString LoginName()
{
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// Replaces the file with aBytes; raises Exception with the file's error. A
// regular file is synced, so that a full disk shows here and not later.
void WriteWholeFile(const QString &sFileName, const QByteArray &aBytes)
{
    const QByteArray path = QFile::encodeName(sFileName);
    const TFileDescriptor file(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.Fd() < 0)
        RaiseFileError("Cannot open file \"%s\". %s", sFileName, errno);
    struct stat info = {};
    if (WriteAll(file.Fd(), aBytes) < aBytes.size()
        || (::fstat(file.Fd(), &info) == 0 && S_ISREG(info.st_mode) && ::fsync(file.Fd()) != 0))
        RaiseFileError("Cannot write file \"%s\". %s", sFileName, errno);
}

} // namespace

TCliSession::TCliSession(const TCliOptions &aOptions, QObject *aParent)
    : QObject(aParent)
    , FOptions(aOptions)
{
}

TCliSession::~TCliSession()
{
    // Told already: a last failed attempt of a queued row says it again only
    // in the protocol.
    TValueLog::OnWriteError = nullptr;
    TDefinitionLoader::ReleaseDefinition(FRunner.get());
    FLoader.reset();
    FIdPools.reset();
    FUploader.reset();
    FStatus.reset();
    FWriter.reset();
    FMonitor.reset();
    FRecorder.reset();
    FRunner.reset();
    TEscTaggedString::InstanceRelease();
    TMsgClass::ReleaseSingleton();
}

void TCliSession::ResultsNotKept(const QString &sError)
{
    std::fprintf(stderr, "tevrin-cli: results not kept: %s\n", qPrintable(sError));
    fbResultsLost = true;
}

void TCliSession::Print(const QString &aLine)
{
    const QByteArray bytes = aLine.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void TCliSession::InstallSink()
{
    // What the handler below drops is never formatted in the first place.
    unsigned shown = 0;
    // Quiet leaves the mask at 0. Otherwise each level has one bit, and hints are taken out
    // whatever the options say; debug and trace stay only when asked for.
    if (!FOptions.Quiet) {
        shown = TMsgClass::AllLevels & ~(1u << eHint);
        if (!FOptions.Debug)
            shown &= ~(1u << eDebug);
        if (!FOptions.Trace)
            shown &= ~(1u << eTrace);
    }
    TMsgClass::SetShownLevels(shown);
    // The conditions here repeat those of the mask above, so a change to one needs the same change
    // in the other. The handler captures this session, and the destructor releases the message
    // singleton before the session is gone.
    TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
        const auto type = TMsgTypeId(aId.TypeNo());
        if (FOptions.Quiet || type == eHint || (type == eDebug && !FOptions.Debug)
            || (type == eTrace && !FOptions.Trace))
            return;
        // A failure to format one message goes to stderr instead of travelling up into the code
        // that raised the message.
        try {
            for (const QString &line : ProtocolLines::Format(type, aText, QTime::currentTime()))
                Print(line);
        } catch (const EMsg &e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    };
}

void TCliSession::ApplySettings()
{
    TRegIO *reg = TRegIO::Instance();
    if (FOptions.Socket)
        reg->ChooseSocket(*FOptions.Socket);
    reg->CurrentUserLoad();
    if (!CodePage::SetSystemCodePage(reg->CodePage))
        TMsg::Warning("Unknown code page \"%s\" in the settings, windows-1252 is used", { reg->CodePage });
    if (FOptions.SkipErrors)
        reg->OptionsSkipErrors = true;
    if (FOptions.EndOnFailure)
        reg->EndOnFailure = *FOptions.EndOnFailure;
    if (FOptions.ErrorReport)
        reg->ShowErrorReportDlg = *FOptions.ErrorReport;
    for (auto it = FOptions.Ports.cbegin(); it != FOptions.Ports.cend(); ++it)
        reg->PortMap.insert(it.key(), it.value());
}

int TCliSession::ListDevices()
{
    // The settings have to be applied first, because the serial section reads PortMap with the
    // "--port" entries already in it.
    ApplySettings();
    const std::vector<TDeviceSection> sections {
        SerialSection(TRegIO::Instance()->PortMap),
        FtdiSection(),
        AudioSection(),
        PrinterSection(FPrinters),
        WindowSection(),
        KalvorSection(),
    };
    const QByteArray out = FOptions.DevicesJson ? DevicesJson(sections) : DevicesText(sections).toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // A section that is not available does not change the exit status; its reason is part of the
    // printed output.
    return ceOk;
}

namespace {

TStationSettings StationSettings(const TCliOptions &aOptions)
{
    TStationSettings settings = TStationSettings::Read();
    settings.Station = aOptions.Station.value_or(settings.Station);
    settings.SerialVariable = aOptions.SerialVariable.value_or(settings.SerialVariable);
    settings.ResultsStore = aOptions.Store.value_or(settings.ResultsStore);
    return settings;
}

TFleetSettings FleetSettings(const TCliOptions &aOptions)
{
    TFleetSettings settings = TFleetSettings::Read();
    settings.Database = aOptions.Fleet.value_or(settings.Database);
    return settings;
}

} // namespace

int TCliSession::ListResults()
{
    ApplySettings();
    const QString file = StationSettings(FOptions).StoreFile();
    if (file.isEmpty()) {
        std::fprintf(stderr, "tevrin-cli: the results store is off\n");
        return ceRunFailed;
    }
    try {
        std::vector<TStoredRun> runs;
        if (QFileInfo::exists(file)) {
            TResultsStore store(file);
            runs = FOptions.Serial.isEmpty() ? store.LastRuns(FOptions.Last) : store.UnitHistory(FOptions.Serial);
        }
        const QByteArray out = FOptions.DevicesJson ? ResultsJson(file, runs, !FOptions.Serial.isEmpty())
                                                    : ResultsText(file, runs, !FOptions.Serial.isEmpty()).toUtf8();
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    } catch (const Exception &e) {
        std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(e.Message()));
        return ceRunFailed;
    }
    return ceOk;
}

// The page is written whatever the source held, even when it could not be
// read: the page then says why, and so does the exit status.
int TCliSession::Report()
{
    ApplySettings();
    TReportRequest request;
    if (FOptions.Fleet) {
        request.Fleet = *FOptions.Fleet;
    } else {
        TStationSettings settings = TStationSettings::Read();
        settings.ResultsStore = FOptions.Store.value_or(settings.ResultsStore);
        request.StoreFile = settings.StoreFile();
        if (request.StoreFile.isEmpty()) {
            std::fprintf(stderr, "tevrin-cli: the results store is off: name one with --store FILE\n");
            return ceRunFailed;
        }
    }
    request.Options.Filter = { FOptions.Since, FOptions.Until, FOptions.Definition, FOptions.Station };
    request.Options.Subgroups = FOptions.Subgroups == QLatin1String("hour") ? rsHour : rsRuns;
    const TReportOutcome outcome = MakeReport(request);
    QFile file(FOptions.OutputFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(outcome.Page) != outcome.Page.size()
        || !file.flush()) {
        std::fprintf(stderr, "tevrin-cli: cannot write \"%s\": %s\n", qPrintable(FOptions.OutputFile),
            qPrintable(file.errorString()));
        return ceRunFailed;
    }
    if (!outcome.Error.isEmpty()) {
        std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(outcome.Error));
        return ceRunFailed;
    }
    return ceOk;
}

// The record is kept only for someone who takes it: a results file, the
// store (on by default), or the log, which words each failed value from the
// record's measurements. A quiet run without a file or a store keeps no copy
// of its tree.
void TCliSession::CreateRecorder()
{
    const TStationSettings station = StationSettings(FOptions);
    const QString storeFile = station.StoreFile();
    if (FOptions.JsonFile.isEmpty() && storeFile.isEmpty() && FOptions.Quiet)
        return;
    FRecorder = std::make_unique<TRunRecorder>(FRunner.get());
    FRecorder->SetKeepLastRecord(false);
    FRecorder->SetOutputFile(FOptions.JsonFile);
    FRecorder->OnWriteError = [this](const QString &sError) {
        TMsg::Error(QStringLiteral("Results not written: %s"), { sError });
        ResultsNotKept(sError);
    };
    station.ApplyTo(*FRecorder);
    if (storeFile.isEmpty())
        return;
    FWriter = std::make_unique<TResultsWriter>(FRunner.get(), FRecorder.get());
    FWriter->SetStoreFile(storeFile);
    CreateUploader(storeFile);
}

// The station's runs go on to the fleet database while this one runs; an
// error is told once, when it is new.
void TCliSession::CreateUploader(const QString &sStoreFile)
{
    const TFleetSettings fleet = FleetSettings(FOptions);
    if (!fleet.Enabled())
        return;
    FUploader = std::make_unique<TFleetUploader>(fleet, sStoreFile);
    connect(
        FRecorder.get(), &TRunRecorder::Recorded, FUploader.get(), [this] { FUploader->Wake(); }, Qt::QueuedConnection);
    connect(FUploader.get(), &TFleetUploader::StatusChanged, this, [this] {
        const QString error = FUploader->Status().LastError;
        if (!error.isEmpty() && error != FsFleetError)
            TMsg::Warning(error);
        FsFleetError = error;
    });
}

// A healthy server gets this process's last runs before it ends; one that
// failed gets them from the next process or "tevrin-cli fleet upload".
void TCliSession::DrainUploader()
{
    if (!FUploader || !FUploader->Status().LastError.isEmpty())
        return;
    if (!FUploader->Drain(ciExitDrainMs))
        TMsg::Info(TFleetUploader::StatusText(FUploader->Status()));
}

int TCliSession::Fleet()
{
    ApplySettings();
    const TFleetSettings settings = FleetSettings(FOptions);
    const QString store = StationSettings(FOptions).StoreFile();
    if (FOptions.FleetCommand == QLatin1String("status"))
        return FleetStatus(settings, store);
    if (FOptions.FleetCommand == QLatin1String("upload"))
        return FleetUpload(settings, store, FOptions.WaitSeconds);
    if (FOptions.FleetCommand == QLatin1String("ids import"))
        return FleetIdsImport(settings, FOptions.FleetArguments[0], FOptions.FleetArguments[1]);
    if (FOptions.FleetCommand == QLatin1String("ids export"))
        return FleetIdsExport(settings, FOptions.FleetArguments[0], FOptions.FleetArguments.value(1));
    return FleetMigrate(settings);
}

// A run that prints its log says why each step failed in the window's words,
// which the record's measurements give: it keeps a record for them.
void TCliSession::FollowRun()
{
    if (FOptions.Quiet)
        return;
    FMonitor = std::make_unique<TRunMonitor>(FRunner.get());
    if (FRecorder)
        FMonitor->FollowRecord(FRecorder.get());
    const auto stepLine = [this](const QString &sWhat) {
        return Format(QStringLiteral("%s: %s"), { FMonitor->StepText(), sWhat });
    };
    // After the monitor's own handlers: it knows the step by then.
    connect(FRunner.get(), &TProcessRunner::StepKeys, this, [this, stepLine](const QString &sHint) {
        if (!sHint.isEmpty() && FMonitor->HasStep())
            TMsg::Info(stepLine(sHint));
    });
    connect(FRunner.get(), &TProcessRunner::StepWaits, this, [this, stepLine](int iMilliseconds) {
        if (FMonitor->HasStep())
            TMsg::Trace(stepLine(QStringLiteral("waits at most ") + ElapsedText(iMilliseconds + 999)));
    });
    // The banner, and below it every failure with why, as the final dialog
    // and the run's detail give them.
    connect(FRunner.get(), &TProcessRunner::ProcessFinished, this, [this] {
        TMsg::Info(FMonitor->ResultLine());
        for (const TRunMonitor::TFailure &failure : FMonitor->Failures())
            TMsg::Info(TRunMonitor::FailureLine(failure));
    });
}

int TCliSession::Exec()
{
    if (FOptions.Command == TCliOptions::ccDevices)
        return ListDevices();
    if (FOptions.Command == TCliOptions::ccFleet)
        return Fleet();
    if (FOptions.Command == TCliOptions::ccResults)
        return ListResults();
    if (FOptions.Command == TCliOptions::ccSockets)
        return TSocketsRunner(FOptions).Exec();
    if (FOptions.Command == TCliOptions::ccReport)
        return Report();
    const QFileInfo file(FOptions.FileName);
    if (!file.isFile()) {
        const QString kind = FileKindText(FOptions.FileName);
        if (kind.isEmpty())
            std::fprintf(stderr, "tevrin-cli: file not found: %s\n", qPrintable(FOptions.FileName));
        else
            std::fprintf(stderr, "tevrin-cli: %s is %s, not a definition file\n", qPrintable(FOptions.FileName),
                qPrintable(kind));
        return ceUsage;
    }
    if (!FOptions.AnswersFile.isEmpty()) {
        QString error;
        if (!FAnswers.Load(FOptions.AnswersFile, error)) {
            std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(error));
            return ceUsage;
        }
    }
    InstallSink();
    ApplySettings();
    if (FOptions.Command == TCliOptions::ccRun) {
        // Taken from the load on: a signal that comes while it loads ends
        // the program as cancelled once the event loop runs.
        FStopSignals = std::make_unique<TStopSignals>();
        connect(FStopSignals.get(), &TStopSignals::Received, this, &TCliSession::Interrupted);
        const QString refused = FSocketLock.Take(TRegIO::Instance()->Socket());
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(refused));
            return ceUsage;
        }
    }
    RegisterStandardEscapeTags();
    RegisterDeviceTypes();

    FOperator = std::make_unique<THeadlessOperator>(FAnswers, TRegIO::Instance()->OptionsSkipErrors);
    FRunner = std::make_unique<TProcessRunner>(FOperator.get());
    FOperator->Attach(FRunner.get());
    FOperator->ErrorReport()->SetActive(TRegIO::Instance()->ShowErrorReportDlg);
    FOperator->OnRunFinished = [this](bool bPassed) { return RunFinished(bPassed); };
    FOperator->OnLoadFile = [this](const QString &sName) { LoadQueued(sName); };
    FRunner->SetOperatorName(FOptions.Operator.isEmpty() ? LoginName() : FOptions.Operator);
    // The step times are only for the JUnit report.
    if (!FOptions.JUnitFile.isEmpty()) {
        connect(FRunner->Tree(), &TTestTree::NodeChanged, this, [this](TTestNode *aNode) { FClock.Observe(aNode); });
        connect(FRunner->Tree(), &TTestTree::AboutToClear, this, [this] { FClock.Clear(); });
    }
    TValueLog::OnWriteError = [this](const QString &sError) { ResultsNotKept(sError); };
    if (FOptions.Command == TCliOptions::ccRun) {
        CreateRecorder();
        FollowRun();
        FIdPools = std::make_unique<TFleetIdPools>(FleetSettings(FOptions), StationSettings(FOptions).StoreFile());
    }
    if (FOptions.StatusLines)
        FStatus = std::make_unique<TStatusLines>(FRunner.get());
    FLoader = std::make_unique<TDefinitionLoader>(FRunner.get(), FOperator.get());
    FLoader->Defines = FOptions.Defines;
    FLoader->DefineQuery = FOperator.get();
    FLoader->ErrorReport = FOperator->ErrorReport();
    FLoader->Printers = &FPrinters;

    const int loaded = LoadFile(file.absoluteFilePath());
    if (FOptions.Command == TCliOptions::ccCheck || loaded == ceCancelled
        || (loaded == ceLoadErrors && !FOptions.SkipErrors)) {
        PrintTree();
        return loaded;
    }
    const int result = Run();
    PrintTree();
    WriteJUnit();
    // Whether they passed or failed, runs whose results are lost say that.
    return fbResultsLost && result <= ceRunFailed ? int(ceResultsNotKept) : result;
}

int TCliSession::LoadFile(const QString &sFileName)
{
    // Only the new definition's "Set(ErrorReport" line sets the report up.
    TErrorReport *report = FOperator->ErrorReport();
    report->Clear();
    const ELoadOutcome outcome = FLoader->Load(sFileName);
    if (outcome == loLoaded || outcome == loLoadedWithErrors)
        report->FsFileName = sFileName;
    if (FRecorder) {
        FRecorder->SetDefinition(QFileInfo(sFileName).absoluteFilePath(), FLoader->FileLabel(), FLoader->FileVersion());
        FRecorder->SetDefinitionSha256(FLoader->FileSha256());
    }
    switch (outcome) {
    case loLoaded:
        return ceOk;
    case loCancelled:
        return ceCancelled;
    case loLoadedWithErrors:
    case loFailed:
        if (!TRegIO::Instance()->OptionsSkipErrors)
            TMsg::Error("Error(s) while loading definition file!");
        return ceLoadErrors;
    }
    return ceLoadErrors;
}

int TCliSession::Run()
{
    auto *idle = new QTimer(this);
    idle->setInterval(20);
    connect(idle, &QTimer::timeout, this, &TCliSession::WatchIdle);
    idle->start();
    QTimer::singleShot(0, this, [this] { FRunner->Start(); });
    QCoreApplication::exec();
    idle->stop();
    DrainUploader();
    // No run reached its end: a definition opened by a step that failed to
    // load or was cancelled says so; otherwise nothing passed.
    if (FiRunsDone == 0 && FiWorstRun == ceOk)
        return ceRunFailed;
    return FiWorstRun;
}

// As Stop in the window: the running step is cancelled, the run ends as
// cancelled, and no further run starts.
void TCliSession::Interrupted()
{
    if (fbInterrupted)
        return;
    fbInterrupted = true;
    if (FRunner->IsEnabled(paStop)) {
        FRunner->Stop();
        return;
    }
    FiWorstRun = std::max(FiWorstRun, int(ceCancelled));
    fbDone = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

bool TCliSession::RunFinished(bool bPassed)
{
    ++FiRunsDone;
    FiWorstRun = std::max(FiWorstRun, bPassed ? int(ceOk) : int(ceRunFailed));
    if (fbInterrupted)
        FiWorstRun = std::max(FiWorstRun, int(ceCancelled));
    if (FWriter && FWriter->NotStored() > FiNotStoredSeen) {
        FiNotStoredSeen = FWriter->NotStored();
        FiWorstRun = std::max(FiWorstRun, int(ceNotStored));
        std::fprintf(stderr, "tevrin-cli: %s\n", qPrintable(FWriter->LastError()));
    }
    if (FiRunsDone < FOptions.Runs && !fbInterrupted) {
        FClock.Clear();
        return true;
    }
    fbDone = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return false;
}

void TCliSession::LoadQueued(const QString &sFileName)
{
    const int loaded = LoadFile(sFileName);
    if (loaded != ceOk && !(loaded == ceLoadErrors && TRegIO::Instance()->OptionsSkipErrors)) {
        // The larger code wins: after a failed run (1), a cancelled load (3) makes the exit status
        // 3.
        FiWorstRun = std::max(FiWorstRun, loaded);
        fbDone = true;
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
}

void TCliSession::WatchIdle()
{
    // A process that ends without a final result (nothing to start, a load
    // without auto-start) must not keep the program waiting.
    if (fbDone)
        return;
    const int state = FRunner->ProcessState();
    if (state == psNoProcess || state == psReady) {
        fbDone = true;
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
}

// The lines of TreeLines, written as they are made: a large tree is never
// held twice.
void TCliSession::PrintTree()
{
    // Standard output holds the status lines alone.
    if (FOptions.StatusLines)
        return;
    std::string out = "--- tree\n";
    out.reserve(1 << 17);
    const auto write = [&out] {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    };
    FRunner->Tree()->ForEach([&](TTestNode *aNode) {
        AppendTreeLine(out, aNode);
        if (out.size() >= 1 << 16)
            write();
    });
    write();
    std::fflush(stdout);
}

void TCliSession::WriteJUnit()
{
    if (FOptions.JUnitFile.isEmpty())
        return;
    try {
        WriteWholeFile(FOptions.JUnitFile, JUnitXml(*FRunner->Tree(), FClock, QFileInfo(FOptions.FileName).fileName()));
    } catch (const Exception &e) {
        ResultsNotKept(e.Message());
    }
}
