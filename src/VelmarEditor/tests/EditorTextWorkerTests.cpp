#include <gtest/gtest.h>

#include "VelmarEditor/EditorFiles.h"
#include "VelmarEditor/EditorTextWorker.h"

using namespace VelmarEditor;

namespace {

struct Case {
    const char* name;
    std::string text;
    std::vector<EditorChange> changes;
    std::optional<std::string> result;  // none: unavailable
};

}  // namespace

TEST(EditorTextWorker, AppliesBatchesInUTF16Offsets) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"empty batch", "abc", {}, "abc"},
        {"two insertions at one offset keep their order", "ac", {{1, 1, "X"}, {1, 1, "Y"}}, "aXYc"},
        {"adjacent changes", "abcd", {{0, 2, "1"}, {2, 4, "2"}}, "12"},
        {"overlapping changes", "abcd", {{0, 3, "1"}, {2, 4, "2"}}, std::nullopt},
        {"descending order", "abcd", {{2, 3, "1"}, {0, 1, "2"}}, std::nullopt},
        {"negative from", "abc", {{-1, 0, "x"}}, std::nullopt},
        {"to before from", "abc", {{2, 1, "x"}}, std::nullopt},
        {"append at the end", "abc", {{3, 3, "d"}}, "abcd"},
        {"one beyond the end", "abc", {{3, 4, "d"}}, std::nullopt},
        {"an emoji counts two units", "a" + emoji + "b", {{3, 4, "B"}}, "a" + emoji + "B"},
        {"replacing the emoji whole", "a" + emoji + "b", {{1, 3, "-"}}, "a-b"},
        {"multi-byte before the change", "\xC3\xA9\xE2\x82\xAC" "x", {{2, 3, "y"}}, "\xC3\xA9\xE2\x82\xAC" "y"},
        // Between the halves of a pair: each lone half stays one unit, as U+FFFD.
        {"insertion inside a pair", "a" + emoji + "b", {{2, 2, "|"}}, "a" + fffd + "|" + fffd + "b"},
        {"deleting the high half", "a" + emoji + "b", {{1, 2, ""}}, "a" + fffd + "b"},
        {"deleting the low half", "a" + emoji + "b", {{2, 3, ""}}, "a" + fffd + "b"},
        {"two changes meeting inside a pair", emoji, {{0, 1, "x"}, {1, 2, "y"}}, "xy"},
        // Past a few changes the text is made once instead of moved per change.
        {"ten changes", "abcdefghij" + emoji,
         {{0, 0, "-"}, {1, 1, "-"}, {2, 3, "C"}, {3, 3, "-"}, {4, 5, ""}, {5, 5, "-"}, {6, 6, "-"}, {7, 7, "-"},
          {8, 8, "-"}, {11, 11, "|"}},
         "-a-bC-d-f-g-h-ij" + fffd + "|" + fffd},
        {"ten changes, the last beyond the end", "abcdefghij",
         {{0, 0, "-"}, {1, 1, "-"}, {2, 2, "-"}, {3, 3, "-"}, {4, 4, "-"}, {5, 5, "-"}, {6, 6, "-"}, {7, 7, "-"},
          {8, 8, "-"}, {10, 11, "x"}},
         std::nullopt},
    };
    EditorTextWorker worker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = worker.apply(c.changes, c.text);
        // In place: the same text, and a refused batch leaves it untouched.
        std::string inPlace = c.text;
        const auto applied = worker.applyInPlace(c.changes, inPlace);
        EXPECT_EQ(applied.has_value(), c.result.has_value());
        EXPECT_EQ(inPlace, c.result.value_or(c.text));
        if (!c.result) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().failure(), EditorFailure::unavailable);
            continue;
        }
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(*result, *c.result);
        EXPECT_EQ(utf16Length(*result), utf16Length(c.text) + [&] {
            std::int64_t d = 0;
            for (const auto& ch : c.changes) d += static_cast<std::int64_t>(utf16Length(ch.text)) - (ch.to - ch.from);
            return static_cast<std::size_t>(d);
        }());
    }
}

TEST(EditorTextWorker, RefusesResultsOverTheLimit) {
    EditorTextWorker worker;
    const std::string full(EditorFiles::maximumBytes, 'a');
    EXPECT_TRUE(worker.apply({}, full));
    auto grown = worker.apply({{0, 0, "b"}}, full);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().failure(), EditorFailure::tooLarge);
    auto already = worker.apply({}, full + "a");
    ASSERT_FALSE(already);
    EXPECT_EQ(already.error().failure(), EditorFailure::tooLarge);
    std::string text = full;
    EXPECT_FALSE(worker.applyInPlace({{0, 0, "b"}}, text));
    EXPECT_EQ(text.size(), full.size());
}
