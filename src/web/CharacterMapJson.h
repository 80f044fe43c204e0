#pragma once

#include <string>

namespace zel::web {

// The display's character map as the JSON object of GET /api/charmap, for the
// page to type and show text as the module does:
// "toCodes": [[code point, [display code, ...]], ...] for every printable
//   character the map knows (ASCII included: the ROM has no backslash or tilde);
// "fromCodes": 256 entries, the code points the ROM shows for each code, or
//   null for the user characters and the codes the ROM leaves undefined.
std::string characterMapJson();

}  // namespace zel::web
