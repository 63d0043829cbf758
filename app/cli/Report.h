#pragma once

// What a headless run prints and writes after it: the tree with one state
// word per node, and the JUnit report.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

class TTestNode;
class TTestTree;

#include "engine/RunResults.h"
#include "engine/TestTree.h"

QStringList TreeLines(const TTestTree &aTree);
// One of those lines: the state word, a blank and the node's text.
QString TreeLine(const TTestNode *aNode);
// The same line in UTF-8 with its line end, appended to aOut.
void AppendTreeLine(std::string &aOut, const TTestNode *aNode);

// Follows the tree's images to time each step of a run. Clear starts a new
// run, and must come with a cleared tree too.
class TStepClock
{
public:
    void Clear() { FMarks.Clear(); }
    void Observe(const TTestNode *aNode);
    double Seconds(const TTestNode *aNode) const;

private:
    TNodeMarks FMarks;
};

// One testsuite per top-level test case, one testcase per step below it.
QByteArray JUnitXml(const TTestTree &aTree, const TStepClock &aClock, const QString &sSuiteName);
