// String, memory and path functions.
#include "qa/qa.h"
