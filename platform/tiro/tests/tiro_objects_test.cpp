#include <gtest/gtest.h>
#include "tiro.h"
TEST(TiroObjects, Placeholder) { EXPECT_FALSE(tiro::createAcqSystem().isNull()); }
