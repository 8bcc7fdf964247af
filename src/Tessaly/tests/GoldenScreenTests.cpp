// Recorded byte streams fed into a terminal must leave the committed screen,
// however the stream is split across feeds.
#include <gtest/gtest.h>

#include "TerminalHarness.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// The bytes come from a plain function pointer, which captureless lambdas convert to, so a fixture
// is read when its test renders and not when the table is built.
struct Golden {
    const char* name;
    int cols;
    int rows;
    std::string (*bytes)();
};

std::string fixture(const char* file) { return readFile(fixturePath(file)); }

// Meant for 21 columns: the 19 digits fill columns 0 to 18, the first wide character takes 19 and
// 20, and the second has to wrap. The last line is ill-formed UTF-8: a lead byte followed by an
// ASCII character, then stray continuation bytes.
std::string unicodeText() {
    // CJK, emoji with presentation selectors and modifiers, ZWJ sequences,
    // flags, combining marks, and a wide character at the right margin.
    return "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\r\n"
           "e\xcc\x81 a\xcc\x8a\xcc\x81 n\xcc\x83 \xe2\x9d\xa4\xef\xb8\x8f \xe2\x9d\xa4 \xf0\x9f\x98\x80\xef\xb8\x8e\r\n"
           "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 "
           "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab \xcc\x81\r\n"
           "0123456789012345678\xe4\xb8\xad\xe6\x96\x87\r\n"
           "\xc3\x28 \xa9 \x81|\r\n";
}

// ESC ( designates G0 and ESC ) designates G1. Shift Out (0x0e) and Shift In (0x0f) switch between
// them, so the same letters qx are printed through both sets.
std::string charsetText() {
    return "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B q\r\n"
           "\x1b)0\x0eqx\x0fqx\r\n"
           "\x1b(K[\\]{|}~\x1b(B\r\n"
           "\x1b(A#\x1b" "(B#";
}

// On 20 columns the 78 letters fill three rows and 18 cells of a fourth. The twelve lines then
// scroll the ten-row screen before the margins and the insert, delete and erase sequences are
// used.
std::string wrappingText() {
    std::string s;
    for (int i = 0; i < 3; ++i) s += "abcdefghijklmnopqrstuvwxyz";
    s += "\r\n";
    for (int i = 0; i < 12; ++i) s += "line " + std::to_string(i) + "\r\n";
    s += "\x1b[3;8r\x1b[8;1Hregion\n\n\nend\x1b[r";
    s += "\x1b[1;1H\x1b[2K\x1b[5C\x1b[3@ins\x1b[2;3H\x1b[2P\x1b[4;1H\x1b[3X";
    s += "\x1b[6;2H\x1b[L\x1b[7;1H\x1b[M\x1b[9;4H\x1b[J";
    return s;
}

// vim's own screen, before it leaves the alternate screen.
std::string vimWhileEditing() {
    const std::string all = fixture("vim-edit.typescript");
    // Cuts at the last switch back to the normal screen. If the sequence is absent, rfind gives
    // npos and the whole recording is kept.
    return all.substr(0, all.rfind("\x1b[?1049l"));
}

const Golden goldens[] = {
    {"ls-classify", 80, 24, [] { return fixture("ls-classify.typescript"); }},
    {"ls-columns", 80, 24, [] { return fixture("ls-columns.typescript"); }},
    {"gcc-errors", 80, 24, [] { return fixture("gcc-errors.typescript"); }},
    {"vim-edit", 80, 24, [] { return fixture("vim-edit.typescript"); }},
    {"vim-alternate-screen", 80, 24, vimWhileEditing},
    {"unicode", 21, 8, unicodeText},
    {"charsets", 20, 8, charsetText},
    {"wrapping", 20, 10, wrappingText},
};

std::string render(const Golden& g, Split split, unsigned seed = 1) {
    RecordingDelegate host;
    Terminal t(&host, sized(g.cols, g.rows, 100));
    feedSplit(t, g.bytes(), split, seed);
    std::string dump = screenDump(t);
    // The dump is taken first, then the host is detached, so the terminal no longer refers to it
    // when both are destroyed.
    t.setDelegate(nullptr);
    return dump;
}

}  // namespace

class GoldenScreen : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenScreen, MatchesTheCommittedScreenForEverySplit) {
    const Golden& g = GetParam();
    const std::string path = fixturePath(std::string(g.name) + ".screen");
    const std::string whole = render(g, Split::whole);
    if (const char* update = std::getenv("TESSALY_UPDATE_GOLDENS"); update && std::string(update) == "1") {
        // The temporary stream closes at the end of this statement, so the comparison below
        // already reads the new file.
        std::ofstream(path, std::ios::binary) << whole;
    }
    EXPECT_EQ(whole, readFile(path)) << g.name;
    // Compared with the unsplit render rather than the file, so a splitting error shows up even
    // when the golden itself is stale.
    EXPECT_EQ(render(g, Split::byteByByte), whole) << g.name;
    for (unsigned seed = 1; seed <= 5; ++seed) EXPECT_EQ(render(g, Split::randomChunks, seed), whole) << g.name;
}

INSTANTIATE_TEST_SUITE_P(Recorded, GoldenScreen, ::testing::ValuesIn(goldens),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // ls-classify becomes ls_classify.
                             for (auto& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });
