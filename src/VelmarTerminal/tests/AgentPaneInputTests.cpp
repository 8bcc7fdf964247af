/*
 * Checks the input rules of an agent pane by calling the functions directly with plain values,
 * without a view or an event loop.
 */
#include <gtest/gtest.h>

#include "VelmarTerminal/AgentPaneInput.h"

using namespace VelmarTerminal;
using namespace VelmarTerminal::AgentPaneInput;

TEST(AgentPaneInput, DefaultNewlineChordIsShiftAloneWithReturnOrEnter) {
    constexpr std::uint64_t capsLock = 1u << 16, function = 1u << 23;
    struct Case {
        std::uint16_t key;
        std::uint64_t flags;
        bool chord;
    };
    // Caps lock and function leave the chord intact, while option, control or command next to
    // shift cancels it.
    for (const Case& c : {Case{36, shiftFlag, true}, Case{76, shiftFlag, true},
                          Case{36, shiftFlag | capsLock | function, true}, Case{36, 0, false},
                          Case{36, shiftFlag | optionFlag, false}, Case{36, shiftFlag | controlFlag, false},
                          Case{36, shiftFlag | commandFlag, false}, Case{0, shiftFlag, false}})
        EXPECT_EQ(isDefaultAgentNewlineChord({c.key, c.flags}), c.chord) << c.key << " " << c.flags;
}

TEST(AgentPaneInput, WheelCursorKeysBecomeThePrivateScrollSequences) {
    EXPECT_EQ(wheelScrollBytes("\x1b[A"), "\x1b[9001~");
    EXPECT_EQ(wheelScrollBytes("\x1bOA"), "\x1b[9001~");
    EXPECT_EQ(wheelScrollBytes("\x1b[B"), "\x1b[9002~");
    EXPECT_EQ(wheelScrollBytes("\x1bOB"), "\x1b[9002~");
    // Only a whole, exact match is replaced: two arrows in one chunk or an arrow with a modifier
    // come back unchanged.
    for (std::string_view other : {"\x1b[A\x1b[A", "\x1b[C", "a", "", "\x1b[1;2A"})
        EXPECT_EQ(wheelScrollBytes(other), other);
}

TEST(AgentPaneInput, FilesAndImagesForTheAgent) {
    using Paths = std::vector<std::filesystem::path>;
    const Paths dropped = {"/a/report.pdf", "/a/shot.PNG", "/a/folder", "/a/photo.jpeg"};
    EXPECT_EQ(filesForAgent(dropped, false), dropped);
    // The filter keeps the dropped order and ignores the case of the extension; if nothing is
    // left, the result is nullopt, not an empty list.
    EXPECT_EQ(filesForAgent(dropped, true), (Paths{"/a/shot.PNG", "/a/photo.jpeg"}));
    EXPECT_EQ(filesForAgent({"/a/report.pdf"}, true), std::nullopt);  // falls back to image data
    EXPECT_EQ(filesForAgent({}, false), std::nullopt);
    // 24 * 1024 * 1024 = 25165824, so an image of exactly 24 MiB still passes.
    EXPECT_EQ(imageRefusal(25165824), std::nullopt);
    EXPECT_EQ(imageRefusal(30u << 20), "terminal.input.image_too_large");
}
