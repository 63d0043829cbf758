#pragma once

// Checks every line of a results file against data/results.schema.json with
// Python's jsonschema (Debian's python3-jsonschema); the checker's errors,
// empty when every line is valid.

#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace SchemaCheck {

inline QString Errors(const QString &sResultsFile)
{
    QProcess validate;
    validate.start(QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"),
        { "-c",
            "import json, sys, jsonschema\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "checker = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())\n"
            "for line in open(sys.argv[2]):\n"
            "    checker.validate(json.loads(line))\n",
            QStringLiteral(TEVRIN_DATA "/results.schema.json"), sResultsFile });
    if (!validate.waitForFinished(60000))
        return QStringLiteral("the schema check did not end");
    return validate.exitCode() == 0 ? QString() : QString::fromUtf8(validate.readAllStandardError());
}

} // namespace SchemaCheck
