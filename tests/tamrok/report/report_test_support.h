// Helpers of the report tests beyond the shared ones: a small reader of the worksheet records
// the writer produces.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace report_test {

inline std::vector<unsigned char> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One cell of a worksheet as the file states it.
struct cell {
    int row;
    int column;
    bool is_label;
    std::string text;  // a label's text
    double number;     // a number cell's value
};

inline bool operator==(const cell& a, const cell& b)
{
    return a.row == b.row && a.column == b.column && a.is_label == b.is_label &&
           (a.is_label ? a.text == b.text : a.number == b.number);
}

inline std::ostream& operator<<(std::ostream& out, const cell& c)
{
    out << "(" << c.row << "," << c.column << ") ";
    if (c.is_label)
        return out << "label \"" << c.text << "\"";
    return out << "number " << c.number;
}

inline cell label(int row, int column, const std::string& text)
{
    return {row, column, true, text, 0.0};
}

inline cell number(int row, int column, double value)
{
    return {row, column, false, "", value};
}

struct worksheet {
    bool well_formed = false;  // a BOF first, an EOF last, every record whole
    std::vector<cell> cells;
};

inline unsigned get16(const std::vector<unsigned char>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

// Reads the label and number cells of a file made of BOF, LABEL, NUMBER and EOF records.
inline worksheet read_worksheet(const std::string& path)
{
    std::vector<unsigned char> b = read_bytes(path);
    worksheet sheet;
    size_t at = 0;
    bool first = true;
    while (at + 4 <= b.size()) {
        unsigned type = get16(b, at);
        unsigned length = get16(b, at + 2);
        size_t data = at + 4;
        if (data + length > b.size())
            return sheet;
        if (first && type != 0x0009)
            return sheet;
        first = false;
        if (type == 0x0004 && length >= 8) {
            size_t text_length = b[data + 7];
            if (8 + text_length > length)
                return sheet;
            sheet.cells.push_back(label(static_cast<int>(get16(b, data)),
                                        static_cast<int>(get16(b, data + 2)),
                                        std::string(b.begin() + data + 8,
                                                    b.begin() + data + 8 + text_length)));
        } else if (type == 0x0003 && length == 15) {
            uint64_t bits = 0;
            for (int i = 7; i >= 0; i--)
                bits = (bits << 8) | b[data + 7 + i];
            double value;
            memcpy(&value, &bits, sizeof value);
            sheet.cells.push_back(number(static_cast<int>(get16(b, data)),
                                         static_cast<int>(get16(b, data + 2)), value));
        } else if (type == 0x000A) {
            sheet.well_formed = length == 0 && data == b.size();
            return sheet;
        }
        at = data + length;
    }
    return sheet;
}

}  // namespace report_test
