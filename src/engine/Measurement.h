#pragma once

// What a step judged: a value against its limits, or a text against the
// text it was to match. Commands hand each one to TCommand::Measure while
// their step runs; the run record keeps them on the step's node.

#include <QString>

#include <optional>

struct TMeasurement {
    // The measurement's name; empty: the command's value-log name, and
    // without one the step's caption followed by Qualifier (a step that
    // judges several values, "AVG0", "Max1", a JSON path).
    QString Name;
    QString Qualifier;
    // Set instead of a name where the value is a variable's (Sys.Evaluate):
    // the record names it by the value-log name of the step that last
    // assigned it, else by the variable itself.
    QString Variable;
    QString Text; // the value as the step saw or showed it
    std::optional<double> Value; // the same as a number, where it is one
    QString Unit;
    std::optional<double> Low;
    std::optional<double> High;
    // "LE..LE" (low <= value <= high; LT for <), "LE"/"LT" (high only),
    // "GE"/"GT" (low only), "EQ"/"NE" (low = high), "MATCH" (Text against
    // Expected), "EXPR" (an expression, true or false).
    QString Comparison;
    bool Passed = false;
    QString Expected; // MATCH: the pattern the text was to match
    QString Expression; // Sys.Evaluate: the expression as written
    QString Evaluated; // ... and with the variables' values inserted

    // low <= value <= high, both limits inclusive.
    static TMeasurement Range(const QString &sText, double rValue, double rLow, double rHigh, bool bPassed)
    {
        TMeasurement m;
        m.Text = sText;
        m.Value = rValue;
        m.Low = rLow;
        m.High = rHigh;
        m.Comparison = QStringLiteral("LE..LE");
        m.Passed = bPassed;
        return m;
    }
    // value <= high.
    static TMeasurement AtMost(const QString &sText, double rValue, double rHigh, bool bPassed)
    {
        TMeasurement m;
        m.Text = sText;
        m.Value = rValue;
        m.High = rHigh;
        m.Comparison = QStringLiteral("LE");
        m.Passed = bPassed;
        return m;
    }
    // value >= low.
    static TMeasurement AtLeast(const QString &sText, double rValue, double rLow, bool bPassed)
    {
        TMeasurement m;
        m.Text = sText;
        m.Value = rValue;
        m.Low = rLow;
        m.Comparison = QStringLiteral("GE");
        m.Passed = bPassed;
        return m;
    }
    static TMeasurement Match(const QString &sText, const QString &sExpected, bool bPassed)
    {
        TMeasurement m;
        m.Text = sText;
        m.Expected = sExpected;
        m.Comparison = QStringLiteral("MATCH");
        m.Passed = bPassed;
        return m;
    }
    TMeasurement &WithName(const QString &sName)
    {
        Name = sName;
        return *this;
    }
    TMeasurement &WithQualifier(const QString &sQualifier)
    {
        Qualifier = sQualifier;
        return *this;
    }
    TMeasurement &WithUnit(const QString &sUnit)
    {
        Unit = sUnit;
        return *this;
    }
};
