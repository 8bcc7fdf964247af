#pragma once
// The terminal every engine test drives: a recording host, the terminal and
// readers for its screen.
#include <string>
#include <utility>
#include <vector>

#include "TerminalHarness.h"

namespace TessalyTesting {

struct Fixture {
    RecordingDelegate host;
    Tessaly::Terminal t;

    explicit Fixture(Tessaly::TerminalOptions o = sized(10, 6)) : t(&host, std::move(o)) {}
    ~Fixture() { t.setDelegate(nullptr); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    std::pair<int64_t, int64_t> cursor() { return t.getCursorLocation(); }
    Tessaly::BufferLine& line(int64_t row) { return *t.getLine(row); }

    // Screen rows as rowText gives them.
    std::vector<std::string> screen() {
        std::vector<std::string> rows;
        for (int r = 0; r < t.rows(); ++r) rows.push_back(rowText(t, r));
        return rows;
    }

    // The screen in one text: rows joined by '/', an empty cell as '_', the
    // right half of a wide character skipped, trailing blanks and trailing
    // empty rows dropped.
    std::string compact() {
        std::vector<std::string> rows;
        for (int r = 0; r < t.rows(); ++r) {
            Tessaly::BufferLine* l = t.getLine(r);
            std::u32string text;
            for (int col = 0; col < t.cols() && col < l->count(); ++col) {
                const Tessaly::CharData& cell = (*l)[col];
                if (cell.width == 0) continue;
                text += cell.code == 0 || cell.code == ' ' ? std::u32string(U"_") : t.character(cell.code);
            }
            while (!text.empty() && text.back() == U'_') text.pop_back();
            rows.push_back(utf8(text));
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        std::string out;
        for (size_t i = 0; i < rows.size(); ++i) out += (i ? "/" : "") + rows[i];
        return out;
    }
};

}  // namespace TessalyTesting
