#include <gtest/gtest.h>

#include "qa/qa.h"
