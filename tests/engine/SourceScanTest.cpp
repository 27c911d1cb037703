#include <gtest/gtest.h>
TEST(SourceScan, Placeholder) {}
