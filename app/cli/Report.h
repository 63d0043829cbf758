#pragma once

// What a headless run prints and writes after it: the tree with one state
// word per node, and the JUnit report.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

class TTestNode;
class TTestTree;

#include "engine/RunResults.h"

QStringList TreeLines(const TTestTree &aTree);

// Follows the tree's images to time each step of a run.
class TStepClock
{
public:
    void Clear() { FStarted.clear(), FSeconds.clear(); }
    void Observe(const TTestNode *aNode);
    double Seconds(const TTestNode *aNode) const { return FSeconds.value(aNode, 0.0); }

private:
    QHash<const TTestNode *, QDateTime> FStarted;
    QHash<const TTestNode *, double> FSeconds;
};

// One testsuite per top-level test case, one testcase per step below it.
QByteArray JUnitXml(const TTestTree &aTree, const TStepClock &aClock, const QString &sSuiteName);
