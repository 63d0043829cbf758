// tevrin-cli answering the interactive audio checks: a key from the answer
// script pressed a while after the check started, Esc without an answer;
// and the audio demo. The checks play on a null sink of this process (heard
// on its monitor); the demo plays on the test run's Fixture_Speaker_A, heard
// by "Fixture Mic".

#include "AudioTestSupport.h"
#include "SchemaCheck.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// GoogleTest builds a new fixture object for each test, so the directory and the sink are not
// shared between tests.
class CliAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // invalid directory.
        ASSERT_TRUE(fTmp.isValid());
        AUDIO_TEST_REQUIRE_SERVER();
    }

    // Two checks on a tone played into a sink of this process.
    QString WriteChecks()
    {
        // Kept in a member because the sink has to outlive this method: the program started later
        // by Run plays into it and records from its monitor.
        fSink = std::make_unique<AudioTest::TNullSink>(QStringLiteral("Cli"));
        EXPECT_TRUE(fSink->Loaded());
        const QString text
            = QStringLiteral("Device.Create(AudioOutput;Spk;%1)\n"
                             "Device.Create(AudioInput;Mic;%2)\n"
                             "Test.Case(\"Checks\";Expanded)\n"
                             "{\n"
                             "Spk.Start.Sine(\"Tone\";1000)\n"
                             "Mic.Start.Peak.Check(\"Peaks\";-32768:32767:0:0:0;-32768:32767:0:0:0)\n"
                             "Mic.Start.AVG.Check(\"Average\";Manual;0:200:30000:32768;0:200:30000:32768)\n"
                             "}\n"
                             "Test.Final(\"Cleanup\")\n"
                             "{\n"
                             "Spk.Stop(\"Quiet\")\n"
                             "}\n")
                  .arg(fSink->Description(), fSink->MonitorDescription());
        // The peak limits span the whole signed 16-bit range, so the level cannot fail that check
        // and its result depends on how the check is ended.
        return Write("checks.tvd", text.toUtf8());
    }

    // A failed write is recorded but does not stop the test; the path is returned either way.
    // Writing the same name again in one test replaces the file.
    QString Write(const QString &aName, const QByteArray &aText)
    {
        const QString path = fTmp.filePath(aName);
        EXPECT_TRUE(TestSupport::WriteFile(path, aText));
        return path;
    }

    // Runs tevrin-cli; the protocol lines without their time stamps.
    int Run(const QStringList &aArgs, QStringList &aLines)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings are looked up below the test's own directory, so those of the user running the
        // tests have no influence.
        env.insert("XDG_CONFIG_HOME", fTmp.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TEVRIN_CLI_PATH), aArgs);
        EXPECT_TRUE(p.waitForFinished(60000)) << "tevrin-cli did not end";
        // Turns "12:34:56.789 ok 1.2. Peaks" into "ok 1.2. Peaks", so the tests can compare lines
        // without depending on the time.
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
        for (QString line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            aLines << line.remove(stamp);
        // A crash has no meaningful exit code; -2 matches none of the codes the tests expect.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

    // Looks for a part of a line, so text before or after the part does not matter.
    static bool Has(const QStringList &aLines, const QString &aPart)
    {
        return std::any_of(aLines.begin(), aLines.end(), [&](const QString &l) { return l.contains(aPart); });
    }

    QTemporaryDir fTmp;
    std::unique_ptr<AudioTest::TNullSink> fSink;
};

TEST_F(CliAudioTest, ChecksTakeTimedKeysFromTheAnswers)
{
    // The peak check is ended by Enter with a delay of 500 and passes; the average check gets Esc
    // and fails, which makes the exit code 1.
    const QString answers = Write("answers.txt", "# the peak check, then the average check\n<Enter> 500\n<Esc>\n");
    QStringList lines;
    const int code = Run({ "run", "--trace", "--answers", answers, WriteChecks() }, lines);
    const QString all = lines.join('\n');
    EXPECT_EQ(code, 1) << all.toStdString();
    // Steps are numbered by their place in the test case: 1.1 starts the tone, 1.2 is the peak
    // check, 1.3 the average check.
    EXPECT_TRUE(Has(lines, "ok 1.2. Peaks")) << all.toStdString();
    EXPECT_TRUE(Has(lines, "failed 1.3. Average")) << all.toStdString();
    EXPECT_TRUE(Has(lines, "Info: Testcase cancelled by ESC!"));
    // The Esc ends a measurement that ran: its values are reported.
    EXPECT_TRUE(Has(lines, "Info: Channel 1: Sample Accu="));
    // Two checks used exactly two answers, so the "#" line was not taken for one.
    EXPECT_FALSE(Has(lines, "No operator answer left"));
}

TEST_F(CliAudioTest, CheckWithoutAnswerEndsWithEsc)
{
    QStringList lines;
    // Without --answers the first check that waits for a key finds none, so step 1.2 already
    // fails.
    const int code = Run({ "run", WriteChecks() }, lines);
    const QString all = lines.join('\n');
    EXPECT_EQ(code, 1) << all.toStdString();
    EXPECT_TRUE(Has(lines, "Error: No operator answer left for \"Key\"")) << all.toStdString();
    EXPECT_TRUE(Has(lines, "failed 1.2. Peaks")) << all.toStdString();
    EXPECT_TRUE(Has(lines, "Info: Testcase cancelled by ESC!"));
}

TEST_F(CliAudioTest, AnswerThatIsNoMeasurementKeyEndsWithEsc)
{
    const QString answers = Write("answers.txt", "<Enter> soon\n<Enter> 100\n");
    QStringList lines;
    // With --end-on-failure off the run goes on to step 1.3 after 1.2 has failed.
    const int code = Run({ "run", "--end-on-failure", "off", "--answers", answers, WriteChecks() }, lines);
    const QString all = lines.join('\n');
    EXPECT_EQ(code, 1) << all.toStdString();
    EXPECT_TRUE(Has(lines, "Error: Answer \"<Enter> soon\" does not end a measurement")) << all.toStdString();
    EXPECT_TRUE(Has(lines, "failed 1.2. Peaks"));
    // The rejected answer is used up: the second line, "<Enter> 100", goes to the average check
    // and passes it. Had the first line been kept, 1.3 would have met it again.
    EXPECT_TRUE(Has(lines, "ok 1.3. Average")) << all.toStdString();
}

TEST_F(CliAudioTest, AudioDemoPasses)
{
    const QDir examples(QStringLiteral(TEVRIN_EXAMPLES "/demo"));
    // The demo runs from a copy because its CSV file is written into the same directory, which
    // would otherwise be the examples directory.
    for (const char *name : { "audio.tvd", "audio-answers.txt" })
        ASSERT_TRUE(QFile::copy(examples.filePath(name), fTmp.filePath(name))) << name;
    QStringList lines;
    const int code = Run(
        { "run", "--operator", "Demo", "--answers", fTmp.filePath("audio-answers.txt"), fTmp.filePath("audio.tvd") },
        lines);
    EXPECT_EQ(code, 0) << lines.join('\n').toStdString();
    const QList<QByteArray> rows = TestSupport::ReadFile(fTmp.filePath("demo-audio-values.csv")).split('\n');
    // Both rows are indexed below, so a shorter file has to stop the test here.
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[0].contains(";Level0;Level1;")) << rows[0].data();
    // The last part is the name given with --operator.
    EXPECT_TRUE(rows[1].contains(";Passed;Demo")) << rows[1].data();
}

} // namespace

// Every level the audio checks judge is a measurement of its channel, in
// sample units, against the limit it was judged by.
TEST_F(CliAudioTest, EveryAudioCheckRecordsOneMeasurementPerChannelAndLimit)
{
    fSink = std::make_unique<AudioTest::TNullSink>(QStringLiteral("CliMeasured"));
    ASSERT_TRUE(fSink->Loaded());
    // The text after the section sign becomes the start of the measurement names: "Average" with
    // Avg gives "AvgAVG0". "Peaks" has none, so its title is used with a blank, as in "Peaks
    // Min0".
    const QString definition = Write("measured.tvd",
        QStringLiteral("Device.Create(AudioOutput;Spk;%1)\n"
                       "Device.Create(AudioInput;Mic;%2)\n"
                       "Test.Case(\"Checks\";Expanded)\n{\n"
                       "Spk.Start.Sine(\"Tone\";1000)\n"
                       "Mic.Check.RMS(\"Level\"\u00A7Level;100:32767;100:32767)\n"
                       "Mic.Start.Peak.Check(\"Peaks\";-32768:32767:65535:65535:65535;-32768:32767:0:0:0)\n"
                       "Mic.Start.AVG.Check(\"Average\"\u00A7Avg;Manual;0:200:30000:32768;0:200:30000:32768)\n"
                       "}\nTest.Final(\"Cleanup\")\n{\nSpk.Stop(\"Quiet\")\n}\n")
            .arg(fSink->Description(), fSink->MonitorDescription())
            .toUtf8());
    // Two answers serve three checks, as Mic.Check.RMS ends without a key.
    const QString answers = Write("answers.txt", "<Enter> 500\n<Enter> 500\n");
    const QString results = fTmp.filePath("results.jsonl");
    QStringList lines;
    ASSERT_EQ(Run({ "run", "--answers", answers, "--json", results, definition }, lines), 0)
        << lines.join('\n').toStdString();
    EXPECT_EQ(SchemaCheck::Errors(results), QString());

    // Just the first line of the results is read. If it is missing, value(0) gives an empty array
    // and the comparison at the end fails.
    const QJsonObject record = QJsonDocument::fromJson(TestSupport::ReadFile(results).split('\n').value(0)).object();
    QStringList measured;
    for (const QJsonValue &node : record["nodes"].toArray()) {
        for (const QJsonValue &m : node["measurements"].toArray()) {
            const double value = m["value"].toDouble();
            // The verdict is worked out again from the recorded limits, where null leaves that
            // side open. With low -32768 and high null, a value of -1200 has to be "passed".
            const bool within = (m["low"].isNull() || m["low"].toDouble() <= value)
                && (m["high"].isNull() || value <= m["high"].toDouble());
            EXPECT_EQ(m["verdict"].toString(), within ? "passed" : "failed") << m["name"].toString().toStdString();
            EXPECT_EQ(m["text"].toString(), QString::number(value, 'f', 0));
            // A dash keeps a missing limit apart from a limit of 0.
            const auto limit = [](const QJsonValue &aLimit) {
                return aLimit.isNull() ? QStringLiteral("-") : QString::number(aLimit.toDouble(), 'f', 0);
            };
            measured << QStringList { m["name"].toString(), m["unit"].toString(), limit(m["low"]), limit(m["high"]),
                m["comparison"].toString() }
                            .join(QLatin1Char(' '));
        }
    }
    // The order counts as well. The zeros given for channel 1 of the peak check produce no
    // PeakToPeak, Step or Increase entry, while the 65535 of channel 0 does. That is the full span
    // from -32768 to 32767, so those three cannot fail.
    const QStringList expected { "Level0 LSB 100 32767 LE..LE", "Level1 LSB 100 32767 LE..LE",
        "Peaks Min0 LSB -32768 - GE", "Peaks Max0 LSB - 32767 LE", "Peaks PeakToPeak0 LSB - 65535 LE",
        "Peaks Step0 LSB - 65535 LE", "Peaks Increase0 LSB - 65535 LE", "Peaks Min1 LSB -32768 - GE",
        "Peaks Max1 LSB - 32767 LE", "AvgAVG0 LSB - 30000 LE", "AvgPeak0 LSB - 32768 LE", "AvgAVG1 LSB - 30000 LE",
        "AvgPeak1 LSB - 32768 LE" };
    EXPECT_EQ(measured, expected);
}
