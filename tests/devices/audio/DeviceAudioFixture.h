#pragma once

// The audio devices loaded from definition files into a real runner, against
// null sinks of this test process on the test run's PulseAudio server: the
// output device plays into a sink, the input device listens to that sink's
// monitor, so what is measured is exactly what was played.

#include "AudioTestSupport.h"
#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/DeviceTypes.h"
#include "devices/audio/DeviceAudio.h"
#include "engine/DeviceList.h"
#include "engine/Job.h"
#include "engine/TestTree.h"
#include "foundation/RegIO.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

class AudioDeviceFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterDeviceTypes(); }

    void SetUp() override
    {
        AUDIO_TEST_REQUIRE_SERVER();
        fSink = std::make_unique<AudioTest::TNullSink>(QStringLiteral("Speaker"));
        ASSERT_TRUE(fSink->Loaded());
        // Every step of a test runs, also after a failed one.
        TRegIO::Instance()->EndOnFailure = false;
        fStation = std::make_unique<TStation>();
    }

    void TearDown() override
    {
        // What the run logged, for a failure that depends on what the
        // server delivered and when.
        if (HasFailure())
            fLog.Print(std::cout, 300);
        fStation.reset();
        TRegIO::InstanceRelease();
    }

    // The definition: a value log beside it, Spk on the sink and Mic on its
    // monitor, and aSteps in one test case (aFinal in the final one).
    bool Load(const QStringList &aSteps, const QStringList &aFinal = {})
    {
        QStringList lines
            = { QStringLiteral("Set(ValueLog;\"TVD:values.csv\")"), QStringLiteral("Device.Create(SystemControl;Sys)"),
                  QStringLiteral("Device.Create(AudioOutput;Spk;%1)").arg(fSink->Description()),
                  QStringLiteral("Device.Create(AudioInput;Mic;%1)").arg(fSink->MonitorDescription()) };
        lines << fExtraDevices << QStringLiteral("Test.Case(\"Audio\")") << QStringLiteral("{") << aSteps
              << QStringLiteral("}");
        if (!aFinal.isEmpty())
            lines << QStringLiteral("Test.Final(\"End\")") << QStringLiteral("{") << aFinal << QStringLiteral("}");
        return fStation->Load(lines);
    }

    bool Run() { return fStation->Run(); }

    template <class T> T *Device(const QString &aName) const
    {
        return dynamic_cast<T *>(TDeviceList::Instance()->Device(aName));
    }
    TDeviceAudioIn *Mic() const { return Device<TDeviceAudioIn>(QStringLiteral("Mic")); }
    TDeviceAudioOut *Spk() const { return Device<TDeviceAudioOut>(QStringLiteral("Spk")); }

    // The command of the step labelled aLabel.
    TCommand *Cmd(const QString &aLabel) const
    {
        TTestNode *node = fStation->Runner().Tree()->FindByLabel(aLabel);
        return node != nullptr && node->Job() != nullptr ? node->Job()->Cmd() : nullptr;
    }
    int Image(const QString &aLabel) const { return fStation->Image(aLabel); }
    QString ErrorText(const QString &aLabel) const { return fStation->ErrorText(aLabel); }

    bool Logged(TMsgTypeId aType, const QString &aText) const { return fLog.Has(aType, aText); }
    QStringList Containing(TMsgTypeId aType, const QString &aPart) const { return fLog.Containing(aType, aPart); }

    // The value log's header and the last row, split at ";".
    QStringList ValueLogLine(int iLine) const
    {
        const QList<QByteArray> lines = TestSupport::ReadFile(fStation->Path(QStringLiteral("values.csv"))).split('\n');
        return iLine < lines.size() ? QString::fromLatin1(lines[iLine]).trimmed().split(QLatin1Char(';'))
                                    : QStringList();
    }
    // The value of column aName in the first row; empty when missing.
    QString LoggedValue(const QString &aName) const
    {
        const int column = int(ValueLogLine(0).indexOf(aName));
        const QStringList row = ValueLogLine(1);
        return column >= 0 && column < row.size() ? row[column] : QString();
    }

    TMsgCatcher fLog;
    std::unique_ptr<AudioTest::TNullSink> fSink;
    std::unique_ptr<TStation> fStation;
    QStringList fExtraDevices;
};

// Executes one command outside the runner, as its job would, and records
// how it concluded.
struct TDirectRun {
    explicit TDirectRun(TCommand *aCmd)
        : fCmd(aCmd)
    {
        fCmd->OnResult = [this](void *) { ++fiConclusions; };
    }
    ~TDirectRun()
    {
        if (fCmd != nullptr)
            fCmd->OnResult = nullptr;
    }
    void Execute() { fCmd->Execute(QStringLiteral("direct")); }
    bool WaitConcluded()
    {
        return TestSupport::WaitFor([this] { return fiConclusions > 0; });
    }

    TCommand *fCmd;
    int fiConclusions = 0;
};
