/*
 * Turns a test tree into text lines and into JUnit XML, with step times measured on the side. The
 * line functions put the state word for a node's image before its text. TStepClock is handed nodes
 * through Observe during a run and keeps the times as marks per node. JUnitXml later asks it for
 * those seconds, while it reads states, captions and error texts straight from the tree, so the
 * same nodes have to serve the clock and the report.
 */
#include "Report.h"

#include "engine/Command.h"
#include "engine/Job.h"
#include "engine/RunResults.h"
#include "engine/TestTree.h"

#include <QXmlStreamWriter>

#include <array>

#include <chrono>

namespace {

// The image without its break-point mark: odd images are the plain states.
int BaseImage(int iStateIndex)
{
    // An even image is the break-point twin of the odd one just below it, so 6 becomes 5 while 5
    // stays 5.
    return iStateIndex % 2 == 1 ? iStateIndex : iStateIndex - 1;
}

int BaseImage(const TTestNode *aNode)
{
    return BaseImage(aNode->StateIndex());
}

} // namespace

QString TreeLine(const TTestNode *aNode)
{
    return StateWord(aNode->StateIndex()) + QLatin1Char(' ') + aNode->Text();
}

void AppendTreeLine(std::string &aOut, const TTestNode *aNode)
{
    // The words made once: a large tree costs no allocation per line for them.
    static const std::array<std::string, 16> words = [] {
        std::array<std::string, 16> made;
        for (int i = 0; i < int(made.size()); ++i)
            made[std::size_t(i)] = StateWord(i).toStdString();
        return made;
    }();
    // Images 0 to 15 take their word from the table made at the first call; any other index asks
    // StateWord directly.
    const int image = aNode->StateIndex();
    aOut += image >= 0 && image < int(words.size()) ? words[std::size_t(image)] : StateWord(image).toStdString();
    aOut += ' ';
    const QByteArray text = aNode->Text().toUtf8();
    aOut.append(text.constData(), std::size_t(text.size()));
    aOut += '\n';
}

QStringList TreeLines(const TTestTree &aTree)
{
    QStringList lines;
    lines << QStringLiteral("--- tree");
    aTree.ForEach([&](TTestNode *aNode) { lines << TreeLine(aNode); });
    return lines;
}

namespace {

std::int64_t NowMs()
{
    using namespace std::chrono;
    // A steady clock, so a change of the system time in mid-run cannot falsify a duration.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void TStepClock::Observe(const TTestNode *aNode)
{
    TNodeMarks::TMark &mark = FMarks.At(aNode);
    if (BaseImage(aNode) == siRunning) {
        mark.StartedMs = NowMs();
        return;
    }
    // The first image after a running one ends the timing: a start at 1000 ms and an end at 3500
    // ms store 2500, and StartedMs back at -1 keeps later images from changing it.
    if (mark.StartedMs >= 0) {
        mark.ElapsedMs = std::int32_t(NowMs() - mark.StartedMs);
        mark.StartedMs = -1;
    }
}

double TStepClock::Seconds(const TTestNode *aNode) const
{
    const TNodeMarks::TMark mark = FMarks.Of(aNode);
    return mark.ElapsedMs >= 0 ? double(mark.ElapsedMs) / 1000.0 : 0.0;
}

namespace {

struct TSuite {
    QString Name;
    std::vector<const TTestNode *> Steps;
};

void CollectSteps(const TTestNode *aNode, std::vector<const TTestNode *> &aSteps)
{
    // Only leaves are steps, taken depth first in tree order; nodes with children are left out. A
    // top-level node without children becomes the single step of its own suite.
    if (!aNode->HasChildren()) {
        aSteps.push_back(aNode);
        return;
    }
    for (int i = 0; i < aNode->ChildCount(); ++i)
        CollectSteps(aNode->Child(i), aSteps);
}

// A step still running at the end never concluded: it counts as failed.
bool IsFailure(int iBase)
{
    return iBase == siFailed || iBase == siRunning;
}

bool IsSkipped(int iBase)
{
    return iBase == siNotRun || iBase == siDisabled || iBase == siDummy;
}

QString ErrorText(const TTestNode *aNode)
{
    const TJob *job = aNode->Job();
    // A node without a job or a command has no error text; a failure's message is then the state
    // word.
    if (job == nullptr || job->Cmd() == nullptr)
        return QString();
    return job->Cmd()->ErrorText();
}

} // namespace

QByteArray JUnitXml(const TTestTree &aTree, const TStepClock &aClock, const QString &sSuiteName)
{
    std::vector<TSuite> suites;
    for (int i = 0; i < aTree.TopLevelCount(); ++i) {
        const TTestNode *top = aTree.TopLevel(i);
        TSuite suite { top->Text(), {} };
        CollectSteps(top, suite.Steps);
        suites.push_back(std::move(suite));
    }

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), sSuiteName);
    for (const TSuite &suite : suites) {
        int failures = 0;
        int skipped = 0;
        double seconds = 0;
        // The totals are attributes of the testsuite element and must be written before its first
        // child, hence this pass ahead of the one that writes the testcases. Steps of 1.25 s and
        // 0.5 s give a time of 1.750.
        for (const TTestNode *step : suite.Steps) {
            const int base = BaseImage(step);
            failures += IsFailure(base);
            skipped += IsSkipped(base);
            seconds += aClock.Seconds(step);
        }
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), suite.Name);
        xml.writeAttribute(QStringLiteral("tests"), QString::number(suite.Steps.size()));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
        xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        xml.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
        for (const TTestNode *step : suite.Steps) {
            const int base = BaseImage(step);
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"), step->Text());
            xml.writeAttribute(QStringLiteral("classname"), suite.Name);
            xml.writeAttribute(QStringLiteral("time"), QString::number(aClock.Seconds(step), 'f', 3));
            if (IsFailure(base)) {
                const QString text = ErrorText(step);
                xml.writeStartElement(QStringLiteral("failure"));
                xml.writeAttribute(QStringLiteral("message"), text.isEmpty() ? StateWord(base) : text);
                xml.writeCharacters(text);
                xml.writeEndElement();
            } else if (IsSkipped(base)) {
                // An empty element still takes the attributes written right after it and closes
                // itself. It needs no writeEndElement; one here would close the testcase early.
                xml.writeEmptyElement(QStringLiteral("skipped"));
                xml.writeAttribute(QStringLiteral("message"), StateWord(base));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
