#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel::ctl {

// Text from the command line as the display's codes.
struct RowCells {
    std::string cells;                  // one display code per cell
    std::vector<char32_t> unmapped;     // characters shown as "?"
    std::size_t cut = 0;                // cells that did not fit and were dropped
};

// UTF-8 `text` as display codes, cut to `room` cells and, with `pad`, filled
// with blanks up to it. With `raw` a backslash keeps its protocol meaning: a
// backslash and a digit give that code (user character 3 is "\3"), a
// backslash and any other character give that character's code.
RowCells rowCells(std::string_view text, bool raw, std::size_t room, bool pad);

// The one warning for the characters that became "?"; empty when there are none.
std::string unmappedWarning(const std::vector<char32_t>& unmapped);

// The lines of the splash screens in JSON: UTF-8 mapped to the display's
// codes, and \xNN (a backslash and two hexadecimal digits) for a code that no
// character stands for, such as a user character.
struct EscapedCells {
    std::string cells;
    std::vector<char32_t> unmapped;
    std::string error;  // a backslash that does not start \xNN
};
EscapedCells cellsFromEscapedText(std::string_view text);
// The reverse: each code as its character, or as \xNN where no character
// would come back as that code.
std::string escapedTextFromCells(std::string_view cells);

}  // namespace zel::ctl
