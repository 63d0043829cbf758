#pragma once

// Time-ordered identifiers (UUID version 7, RFC 9562): 48 bits of Unix time
// in milliseconds, then random bits. Sorted as text they sort by time, so a
// store keyed by them keeps its newest entries together.

#include <QString>

#include <cstdint>

// The identifier for iUnixMs, as 36 lowercase characters with hyphens.
QString NewUuid7(std::int64_t iUnixMs);
// The same for the current time.
QString NewUuid7();
