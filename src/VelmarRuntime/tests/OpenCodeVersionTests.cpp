/*
 * Pins the text formats that version parsing accepts or refuses, and the folder and hint of the
 * project notes.
 */
#include <gtest/gtest.h>

#include "VelmarRuntime/OpenCodeVersion.h"
#include "VelmarRuntime/ProjectNotesContext.h"

using namespace VelmarRuntime;

TEST(OpenCodeVersion, ParsesSemanticVersions) {
    EXPECT_EQ(OpenCodeVersion::parse("1.14.3\n"), (OpenCodeVersion{1, 14, 3, "1.14.3"}));
    EXPECT_EQ(OpenCodeVersion::parse("opencode v2.0.0-beta.1+exp.sha"),
              (OpenCodeVersion{2, 0, 0, "2.0.0-beta.1+exp.sha"}));
    EXPECT_EQ(OpenCodeVersion::parse("  0.0.0  "), (OpenCodeVersion{0, 0, 0, "0.0.0"}));
    // v1.2.3 fails although opencode v2.0.0 passes: the v needs the word before it.
    // 9223372036854775808 is 2 to the 63rd, one more than a signed 64-bit number holds.
    for (std::string bad : {"01.2.3", "1.2", "v1.2.3", "1.2.3-01", "1.2.3 extra", "9223372036854775808.0.0", ""})
        EXPECT_EQ(OpenCodeVersion::parse(bad), std::nullopt) << bad;
    // The length counts before trimming.
    EXPECT_EQ(OpenCodeVersion::parse("1.2.3" + std::string(251, ' ')), (OpenCodeVersion{1, 2, 3, "1.2.3"}));
    EXPECT_EQ(OpenCodeVersion::parse("1.2.3" + std::string(252, ' ')), std::nullopt);
}

TEST(ProjectNotesContext, FolderAndHint) {
    EXPECT_EQ(ProjectNotesContext::directory("/p/root").string(), "/p/root/.velmarix/notes/");
    // Seven breaks and no final one make eight lines.
    EXPECT_EQ(std::count(ProjectNotesContext::hint.begin(), ProjectNotesContext::hint.end(), '\n'), 7);
    EXPECT_TRUE(ProjectNotesContext::hint.starts_with("Velmarix project notes are shared Markdown files"));
    EXPECT_TRUE(ProjectNotesContext::hint.ends_with("Do not read all notes automatically."));
}
