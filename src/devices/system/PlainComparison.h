#pragma once

// Reads a Sys.Evaluate expression as written for the form most checks take:
// one variable compared with constants, "%Supply >= 4.75 and %Supply <= 5.25"
// or "%Current < 0.12". Such an expression is a measurement of the variable
// against limits; any other expression is only true or false.

#include <QChar>
#include <QString>

#include <optional>

struct TPlainComparison {
    QString Variable; // as written after the "%"
    std::optional<double> Low;
    std::optional<double> High;
    // The measurement's comparison: "LE..LE", "LT..LE", "GE", "LT", "EQ",
    // "NE", ... (see TMeasurement).
    QString Comparison;
};

// Empty for anything but one or two comparisons of the same variable with
// numbers, joined by "and" (two: one lower and one upper bound), each and
// the whole optionally in parentheses. Numbers are read with
// cDecimalSeparator, as the expression parser reads them.
std::optional<TPlainComparison> ParsePlainComparison(const QString &sTerm, QChar cDecimalSeparator);
