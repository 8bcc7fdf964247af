#include <gtest/gtest.h>

#include "VelmarUpdates/ReleaseNotesPage.h"

namespace {

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

// The window serves every page as UTF-8, so the body is decoded here as the
// engine would have decoded it under the server's label.
TEST(ReleaseNotesPage, TheBodyIsDecodedToUTF8ByItsMarkOrLabel) {
    struct Case {
        const char* type;
        std::string body;
        std::string decoded;
    };
    const std::string page = "<p>A&B</p>";
    const std::vector<Case> cases = {
        {"text/html", page, page},
        {"text/html; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/html; charset=utf-8", "bad \xFF", "bad \xEF\xBF\xBD"},
        // Every name of UTF-16LE, and UTF-16BE, however written.
        {"text/html; charset=unicode", utf16le(page), page},
        {"text/html; charset=UCS-2", utf16le(page), page},
        {"text/html; charset=\"csUnicode\"", utf16le(page), page},
        {"text/html;charset= iso-10646-ucs-2 ", utf16le(page), page},
        {"text/html; charset=unicodeFEFF", utf16le(page), page},
        {"text/html; charset=utf-16", utf16le(page), page},
        {"text/html; charset=utf-16le", utf16le(page), page},
        {"text/html; charset=unicodefffe", std::string("\0<\0p\0>", 6), "<p>"},
        {"text/html; charset=utf-16be", std::string("\0<\0p\0>", 6), "<p>"},
        // A surrogate pair, a lone surrogate and an odd last byte.
        {"text/html; charset=utf-16le", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
        {"text/html; charset=utf-16le", std::string("\x00\xD8x\0", 4), "\xEF\xBF\xBDx"},
        {"text/html; charset=utf-16le", std::string("x\0y", 3), "x\xEF\xBF\xBD"},
        // The mark wins over the label, and is dropped.
        {"text/html; charset=windows-1252", "\xFF\xFE" + utf16le(page), page},
        {"text/html; charset=utf-16le", std::string("\xFE\xFF\0<", 4), "<"},
        {"text/html; charset=unicode", "\xEF\xBB\xBF" + page, page},
        // Latin-1 names mean windows-1252; other names go to the converter.
        {"text/plain; charset=iso-8859-1", "\x80 \xFC", "\xE2\x82\xAC \xC3\xBC"},
        {"text/html; charset=iso-8859-2", "\xB1", "\xC4\x85"},
        {"text/html; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        // No label, or one nobody knows: UTF-8 when valid, windows-1252 when not.
        {"text/html; charset=no-such-encoding", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/html", "caf\xE9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(VelmarUpdates::releaseNotesBodyAsUTF8(c.type, c.body), c.decoded);
    }
}
