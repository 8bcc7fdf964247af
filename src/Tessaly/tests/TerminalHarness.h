/*
 * Turns what a terminal does into text and records that a test can compare. A test builds options
 * with sized, hands the terminal a recording delegate, feeds it bytes whole or in pieces through
 * feedSplit, and then reads the recorder or the screen. The screen goes through rowText for one
 * row or screenDump for all of them; screenDump uses rowText for its text, so both treat blanks
 * and wide characters alike.
 */
#pragma once
// Helpers for tests that drive a terminal through its feeding interface.
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Tessaly/screen/CharData.h"
#include "Tessaly/Log.h"
#include "Tessaly/Terminal.h"

namespace TessalyTesting {

// Records what the terminal tells its host.
class RecordingDelegate : public Tessaly::TerminalDelegate {
public:
    // Grows over all feeds, so clear it before a feed whose reply is to be checked alone.
    std::string sent;
    // Kept in call order, a detail following the name after a colon. Bells and line feeds are
    // counted apart and do not appear here.
    std::vector<std::string> events;
    int linefeeds = 0;
    int bells = 0;

    void send(Tessaly::Terminal&, std::span<const uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void bell(Tessaly::Terminal&) override { ++bells; }
    void linefeed(Tessaly::Terminal&) override { ++linefeeds; }
    void setTerminalTitle(Tessaly::Terminal&, const std::string& title) override {
        events.push_back("title:" + title);
    }
    void setTerminalIconTitle(Tessaly::Terminal&, const std::string& title) override {
        events.push_back("icon:" + title);
    }
    // An empty index is recorded as "all"; index 4 gives "colorChanged:4".
    void colorChanged(Tessaly::Terminal&, std::optional<int> idx) override {
        events.push_back(idx ? "colorChanged:" + std::to_string(*idx) : "colorChanged:all");
    }
    void setForegroundColor(Tessaly::Terminal& t, const Tessaly::ColorRef& c) override {
        events.push_back("setForegroundColor");
        // The base handler still runs, so recording this call does not replace the default
        // behaviour.
        TerminalDelegate::setForegroundColor(t, c);
    }
    void bufferActivated(Tessaly::Terminal& t) override {
        events.push_back(t.isCurrentBufferAlternate() ? "buffer:alt" : "buffer:normal");
    }
    void cursorStyleChanged(Tessaly::Terminal&, Tessaly::CursorStyle s) override {
        events.push_back("cursorStyle:" + std::string(Tessaly::tagName(s)));
    }
    void synchronizedOutputChanged(Tessaly::Terminal&, bool active) override {
        events.push_back(active ? "sync:on" : "sync:off");
    }
};

// Records what the engine logs.
class RecordingLog : public Tessaly::Log {
public:
    struct Entry {
        Tessaly::LogLevel level;
        std::string category;
        std::string message;
    };
    void write(Tessaly::LogLevel level, std::string_view category, std::string_view message) override {
        // The views are copied into strings, since they need not outlive the call.
        entries_.push_back({level, std::string(category), std::string(message)});
    }
    const std::vector<Entry>& entries() const { return entries_; }
    // Searches messages alone, not categories or levels.
    bool contains(std::string_view fragment) const {
        for (const auto& e : entries_)
            if (e.message.find(fragment) != std::string::npos) return true;
        return false;
    }

private:
    std::vector<Entry> entries_;
};

inline Tessaly::TerminalOptions sized(int cols, int rows, int scrollback = 500) {
    Tessaly::TerminalOptions o;
    o.cols = cols;
    o.rows = rows;
    o.scrollback = scrollback;
    return o;
}

inline std::string utf8(const std::u32string& s) { return Tessaly::utf8Encode(s); }

// The visible text of one screen row: empty cells as spaces, continuation
// cells of wide characters skipped, trailing blanks dropped.
inline std::string rowText(Tessaly::Terminal& t, int row) {
    // Dereferenced unchecked: row must be one the terminal has a line for.
    Tessaly::BufferLine* line = t.getLine(row);
    std::u32string text;
    for (int col = 0; col < t.cols() && col < line->count(); ++col) {
        const Tessaly::CharData& cell = (*line)[col];
        // Both tests are needed: a cell of width 0 that still holds a code contributes its
        // character.
        if (cell.width == 0 && cell.code == 0) continue;
        text += cell.code == 0 ? std::u32string(U" ") : t.character(cell.code);
    }
    while (!text.empty() && text.back() == U' ') text.pop_back();
    return utf8(text);
}

// Screen text, attributes, widths and cursor as one comparable text.
inline std::string screenDump(Tessaly::Terminal& t) {
    std::ostringstream out;
    auto [x, y] = t.getCursorLocation();
    out << "size " << t.cols() << "x" << t.rows() << " cursor " << x << "," << y
        << (t.isCurrentBufferAlternate() ? " alt" : "") << "\n";
    for (int row = 0; row < t.rows(); ++row) {
        Tessaly::BufferLine* line = t.getLine(row);
        // "+" marks a row that continues the one above by wrapping, which the text alone would not
        // show.
        out << (line->isWrapped() ? "+|" : " |") << rowText(t, row) << "\n";
        std::string runs;
        int col = 0;
        // Groups neighbouring cells with equal attributes. Both ends are inclusive, so a run over
        // columns 2 to 4 prints as "2-4:" and its SGR text; default runs are left out.
        while (col < line->count()) {
            const auto& attribute = (*line)[col].attribute;
            int end = col;
            while (end + 1 < line->count() && (*line)[end + 1].attribute == attribute) ++end;
            if (!(attribute == Tessaly::Attribute::defaultAttribute()))
                runs += " " + std::to_string(col) + "-" + std::to_string(end) + ":" + attribute.toSgr();
            col = end + 1;
        }
        std::string wide;
        for (int c = 0; c < line->count(); ++c)
            if ((*line)[c].width == 2) wide += " " + std::to_string(c);
        if (!runs.empty()) out << "  attrs" << runs << "\n";
        if (!wide.empty()) out << "  wide" << wide << "\n";
    }
    return out.str();
}

inline std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixturePath(const std::string& name) {
    return std::string(VELMAR_TEST_SOURCE_DIR) + "/fixtures/" + name;
}

enum class Split { whole, byteByByte, randomChunks };

inline void feedSplit(Tessaly::Terminal& t, const std::string& bytes, Split split, unsigned seed = 1) {
    if (split == Split::whole) return t.feed(bytes);
    // The same seed gives the same chunks, so a failing split can be repeated.
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < bytes.size()) {
        // Random sizes run from 1 to 23, never 0, so the loop advances. Small pieces can cut an
        // escape sequence or a UTF-8 character in two.
        size_t n = split == Split::byteByByte ? 1 : 1 + rng() % 23;
        // Trims the last piece: with 50 bytes, at 45 and n 20, only 5 are fed.
        n = std::min(n, bytes.size() - at);
        t.feed(std::string_view(bytes).substr(at, n));
        at += n;
    }
}

}  // namespace TessalyTesting
