/*
 * Computes growing retry waits: after three earlier failures, the next is drawn from 4 to 8
 * seconds.
 */
#include "Backoff.h"

#include <algorithm>
#include <cmath>

double TBackoff::Next()
{
    const double ceiling = std::min(crCapSeconds, crFirstSeconds * std::pow(2.0, std::min(FiFailures, 16)));
    ++FiFailures;
    std::uniform_real_distribution<double> share(0.5, 1.0);
    return ceiling * share(FRandom);
}
