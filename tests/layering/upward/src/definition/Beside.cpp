#include "definition/Interpreter.h"
#include "links/Serial.h"
