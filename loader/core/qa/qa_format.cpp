// Formatted output and input.
#include "qa/qa.h"
