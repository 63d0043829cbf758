#pragma once

// A measurement in the operator's words, the same in the window (the step
// strip, the final dialog, the run's detail) and in the headless log: the
// value beside its limits ("4 to 4.5"), and why it failed or passed ("5.02
// is above the upper limit 4.5"). Numbers are written as the steps write
// them ("%g"); the unit stands beside the value, never in the sentence.

#include "Measurement.h"

#include <QString>

// The limits or the pattern: "4 to 4.5", "at most 4.5", "below 4.5", "at
// least 4", "above 4", "4", "not 4", "matching \"A?C\"", the expression with
// its values; empty when there are none.
QString LimitsText(const TMeasurement &aMeasurement);
// The value with its unit: "5.02 Volt DC", "\"ABC\"".
QString ValueText(const TMeasurement &aMeasurement);
// Why it failed, or that it passed.
QString MeasurementWords(const TMeasurement &aMeasurement);
