#pragma once

#include <QString>

#include <exception>

// The text an operator is shown for an exception: the message of the
// system's own exceptions, what() of any other.
QString ExceptionText(const std::exception &e);
