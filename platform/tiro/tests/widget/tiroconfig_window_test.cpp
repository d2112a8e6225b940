#include <gtest/gtest.h>
#include "tiroconfig.h"
TEST(TiroConfigWindow, Placeholder) { SUCCEED(); }
