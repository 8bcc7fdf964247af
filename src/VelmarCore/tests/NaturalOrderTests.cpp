/*
 * Checks that natural ordering ranks digit runs by value and ignores case, first pair by pair and
 * then through the less-than form in a stable sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VelmarCore/NaturalOrder.h"

using VelmarCore::localizedStandardCompare;

TEST(NaturalOrder, DigitsByValueAndCaseIgnored) {
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    for (Row row : {Row{"Note 2", "Note 10", -1}, Row{"note", "Note", 0}, Row{"apple", "Banana", -1},
                    Row{"file9.md", "file10.md", -1}, Row{"b", "a", 1}, Row{"", "a", -1}}) {
        const int result = localizedStandardCompare(row.a, row.b);
        // Reduces the result to -1, 0 or 1, so its size is not pinned.
        EXPECT_EQ((result > 0) - (result < 0), row.sign) << row.a << " / " << row.b;
    }
    std::vector<std::string> names{"Note 10", "note 1", "Note 2"};
    std::stable_sort(names.begin(), names.end(), VelmarCore::localizedStandardLess);
    EXPECT_EQ(names, (std::vector<std::string>{"note 1", "Note 2", "Note 10"}));
}
