#include "CliSession.h"

#include "DevicesReport.h"
#include "HeadlessOperator.h"
#include "SocketsRunner.h"
#include "StatusLines.h"
#include "StopSignals.h"

#include "definition/DefinitionLoader.h"
#include "devices/DeviceTypes.h"
#include "engine/ProcessRunner.h"
#include "engine/RunResults.h"
#include "engine/TestTree.h"
#include "foundation/CodePage.h"
#include "foundation/EscTaggedString.h"
#include "foundation/Msg.h"
#include "foundation/ProtocolLines.h"
#include "foundation/RegIO.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

QString LoginName()
{
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

TCliSession::TCliSession(const TCliOptions &aOptions, QObject *aParent)
    : QObject(aParent)
    , FOptions(aOptions)
{
}

TCliSession::~TCliSession()
{
    TDefinitionLoader::ReleaseDefinition(FRunner.get());
    FLoader.reset();
    FStatus.reset();
    FRecorder.reset();
    FRunner.reset();
    TEscTaggedString::InstanceRelease();
    TMsgClass::ReleaseSingleton();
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
    if (!FOptions.Quiet) {
        shown = TMsgClass::AllLevels & ~(1u << eHint);
        if (!FOptions.Debug)
            shown &= ~(1u << eDebug);
        if (!FOptions.Trace)
            shown &= ~(1u << eTrace);
    }
    TMsgClass::SetShownLevels(shown);
    TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
        const auto type = TMsgTypeId(aId.TypeNo());
        if (FOptions.Quiet || type == eHint || (type == eDebug && !FOptions.Debug)
            || (type == eTrace && !FOptions.Trace))
            return;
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
    return ceOk;
}

int TCliSession::Exec()
{
    if (FOptions.Command == TCliOptions::ccDevices)
        return ListDevices();
    if (FOptions.Command == TCliOptions::ccSockets)
        return TSocketsRunner(FOptions).Exec();
    const QFileInfo file(FOptions.FileName);
    if (!file.isFile()) {
        std::fprintf(stderr, "tevrin-cli: file not found: %s\n", qPrintable(FOptions.FileName));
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
    // Nobody here reads a record that is not written: without a results file
    // a large run keeps no copy of its tree for one.
    if (!FOptions.JsonFile.isEmpty()) {
        FRecorder = std::make_unique<TRunRecorder>(FRunner.get());
        FRecorder->SetOutputFile(FOptions.JsonFile);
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
    return result;
}

int TCliSession::LoadFile(const QString &sFileName)
{
    // Only the new definition's "Set(ErrorReport" line sets the report up.
    TErrorReport *report = FOperator->ErrorReport();
    report->Clear();
    const ELoadOutcome outcome = FLoader->Load(sFileName);
    if (outcome == loLoaded || outcome == loLoadedWithErrors)
        report->FsFileName = sFileName;
    if (FRecorder)
        FRecorder->SetDefinition(QFileInfo(sFileName).absoluteFilePath(), FLoader->FileLabel(), FLoader->FileVersion());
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
    QFile out(FOptions.JUnitFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(JUnitXml(*FRunner->Tree(), FClock, QFileInfo(FOptions.FileName).fileName())) < 0)
        std::fprintf(
            stderr, "tevrin-cli: cannot write %s: %s\n", qPrintable(FOptions.JUnitFile), qPrintable(out.errorString()));
}
