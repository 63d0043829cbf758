#pragma once

// A keyword handler of the keyword pass. The interpreter offers each line to
// its handlers in registration order; the first whose Process returns true
// has consumed the line. A handler raises to fail its line: the pass gathers
// the error and goes on with the next line.

#include <QString>

class TInterpreterBase;

class TKeyBase
{
public:
    // Raises EMsg 050100 without an owner.
    explicit TKeyBase(TInterpreterBase *aOwner);
    virtual ~TKeyBase() = default;
    TKeyBase(const TKeyBase &) = delete;
    TKeyBase &operator=(const TKeyBase &) = delete;

    virtual bool Process(const QString &sFileName, const QString &aLine) = 0;

    TInterpreterBase *Owner() const { return FOwner; }

private:
    TInterpreterBase *FOwner;
};
