#pragma once
// The terminal every engine test drives: a recording host (RecordingDelegate
// or one derived from it), the terminal and readers for its screen.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TerminalHarness.h"

namespace TessalyTesting {

template <typename Host = RecordingDelegate>
struct BasicFixture {
    Host host;
    Tessaly::Terminal t;

    explicit BasicFixture(Tessaly::TerminalOptions o = sized(10, 6),
                          std::shared_ptr<Tessaly::TerminalContext> context = nullptr)
        : t(&host, std::move(o), std::move(context)) {}
    ~BasicFixture() { t.setDelegate(nullptr); }
    BasicFixture(const BasicFixture&) = delete;
    BasicFixture& operator=(const BasicFixture&) = delete;

    std::pair<int64_t, int64_t> cursor() { return t.getCursorLocation(); }
    int64_t x() { return t.getCursorLocation().first; }
    Tessaly::BufferLine& line(int64_t row) { return *t.getLine(row); }
    const Tessaly::CharData& cell(int64_t col, int64_t row) { return (*t.getLine(row))[col]; }

    // What the terminal sends back while it takes the bytes.
    std::string reply(std::string_view bytes) {
        host.sent.clear();
        t.feed(bytes);
        return host.sent;
    }
    int count(const std::string& event) const {
        return static_cast<int>(std::count(host.events.begin(), host.events.end(), event));
    }

    // Screen rows as rowText gives them.
    std::vector<std::string> screen() {
        std::vector<std::string> rows;
        for (int r = 0; r < t.rows(); ++r) rows.push_back(rowText(t, r));
        return rows;
    }
    // The same rows, each followed by '|'.
    std::string rows() {
        std::string s;
        for (int64_t r = 0; r < t.rows(); ++r) s += rowText(t, static_cast<int>(r)) + "|";
        return s;
    }

    // The screen in one text: rows joined by '/', an empty cell as '_', the
    // right half of a wide character skipped, trailing blanks and trailing
    // empty rows dropped.
    std::string compact() {
        std::vector<std::string> out;
        for (int r = 0; r < t.rows(); ++r) {
            Tessaly::BufferLine* l = t.getLine(r);
            std::u32string text;
            for (int col = 0; col < t.cols() && col < l->count(); ++col) {
                const Tessaly::CharData& c = (*l)[col];
                if (c.width == 0) continue;
                text += c.code == 0 || c.code == ' ' ? std::u32string(U"_") : t.character(c.code);
            }
            while (!text.empty() && text.back() == U'_') text.pop_back();
            out.push_back(utf8(text));
        }
        while (!out.empty() && out.back().empty()) out.pop_back();
        std::string joined;
        for (size_t i = 0; i < out.size(); ++i) joined += (i ? "/" : "") + out[i];
        return joined;
    }
};

}  // namespace TessalyTesting
