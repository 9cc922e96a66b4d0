// The programs a test runs for real: a missing one fails the test at its start with a line that
// names it, instead of failing later on a side effect.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

namespace test_support {

// Success when every tool is found (PATH, then the sbin folders); otherwise a failure naming the
// missing ones and the package that usually brings them.
::testing::AssertionResult HasTools(std::initializer_list<const char*> tools);

}  // namespace test_support
