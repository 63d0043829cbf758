#pragma once

// The expected terms of the JSON data commands: a path into the response
// document and either a text pattern or a range InRange(low..high).

#include "engine/Measurement.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

struct TJsonTerm {
    QString Key;
    QString Value;
    bool operator==(const TJsonTerm &) const = default;
};

// Splits the expected-terms parameter at "," (a term that begins with a
// double quote may hold commas). A term's path and value are separated by
// its first "=" or ":"; later colons belong to the value. Raises Exception
// "Invalid key value term: «%s»!" for a term without a value.
std::vector<TJsonTerm> LoadJsonTerms(const QString &aText);

// Member names joined by ".", array elements as [n]; a member whose name
// holds "." or "[" may be written ["name"]. Null when the path leads nowhere.
const nlohmann::json *FindJsonValue(const nlohmann::json &aDocument, const QString &aPath);

// The outcome of checking one term; the log lines are written on the way.
struct TJsonTermCheck {
    bool Passed = false;
    bool Found = false; // the path led to a value of the term's kind
    QString LastValue; // text of the value checked, empty when none was found
    QString ErrorText; // for the command's error text; empty on success
    // A value that was judged (a range with a number, a text found), unnamed.
    std::optional<TMeasurement> Measurement;
};

TJsonTermCheck CheckJsonTerm(const nlohmann::json &aDocument, const TJsonTerm &aTerm);

// Parses the response bytes (one character per byte); false for anything
// that is not one complete JSON value.
bool ParseJsonResponse(const QString &aResponse, nlohmann::json &aDocument);
