#include <gtest/gtest.h>

#include "Tessaly/Attribute.h"
#include "Tessaly/CharData.h"

using namespace Tessaly;

TEST(CellTests, Placeholder) { EXPECT_EQ(Attribute().toSgr(), "0m"); }
