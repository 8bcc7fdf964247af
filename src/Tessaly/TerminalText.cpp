// Text of the buffers: between two positions, and a whole buffer as bytes.
#include <algorithm>

#include "Tessaly/Terminal.h"

namespace Tessaly {

// The two positions may come in either order, since they are swapped when end lies before start.
// Equal positions, or a first row outside the buffer, give an empty string, while an end row past
// the buffer is pulled back to the last row with its column unchanged.
std::string Terminal::getText(Position start, Position end) {
    if (end.row < start.row || (end.row == start.row && end.col < start.col)) std::swap(start, end);
    if (start == end) return {};
    Buffer& buf = *buffer_;
    if (start.row < 0 || start.row >= buf.lines().count()) return {};
    end.row = std::min(end.row, buf.lines().count() - 1);
    std::string out;
    for (const Line& line : _getSelectedLines(start, end, buf))
        for (const LineFragment& fragment : line.fragments)
            if (fragment.text) out += *fragment.text;
    return out;
}

std::vector<uint8_t> Terminal::getBufferAsData(BufferKind kind, TextEncoding encoding) const {
    Buffer& buf = kind == BufferKind::normal ? *normalBuffer_
                        : kind == BufferKind::alt  ? *altBuffer_
                                                   : *buffer_;
    std::vector<uint8_t> out;
    auto& lines = buf.lines();
    for (int64_t row = 0; row < lines.count(); ++row) {
        const BufferLine& line = *lines[row];
        int64_t length = 0;
        // Finds the row's length by walking back to the last cell with a nonzero code and adding
        // that cell's width: a wide character at column 4 gives 6, capped at the line's cell
        // count. A row with no such cell keeps length 0 and yields just a newline.
        for (int64_t i = line.count() - 1; i >= 0; --i) {
            if (line[i].code != 0) {
                length = std::min<int64_t>(i + std::max<int64_t>(line[i].width, 1), line.count());
                break;
            }
        }
        std::vector<uint8_t> bytes;
        bool representable = true;
        for (int64_t i = 0; i < length && representable; ++i) {
            int32_t c = line[i].code;
            // Codes that are not Unicode scalars, surrogates included, are written as a space so
            // that the encoders below get valid input.
            if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0x20;
            const auto scalar = static_cast<char32_t>(c);
            switch (encoding) {
            case TextEncoding::utf8: {
                const std::string s = utf8Encode(scalar);
                bytes.insert(bytes.end(), s.begin(), s.end());
                break;
            }
            case TextEncoding::ascii:
                if (scalar > 0x7F) representable = false;
                else bytes.push_back(static_cast<uint8_t>(scalar));
                break;
            case TextEncoding::latin1:
                if (scalar > 0xFF) representable = false;
                else bytes.push_back(static_cast<uint8_t>(scalar));
                break;
            }
        }
        // Bytes are gathered per row so that a row can be dropped whole, newline included, when
        // one character does not fit the encoding. U+00E9 drops its row in ascii but not in
        // latin1.
        if (!representable) continue;
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.push_back('\n');
    }
    return out;
}

}  // namespace Tessaly
