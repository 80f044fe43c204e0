/*
 * Swaps the first file name as the check box flips, discarding typed text.
 */
#include "zelburn/DialogModels.h"

#include "zelburn/FlasherTexts.h"

namespace zel {

void CompareChoice::setFromController(bool checked) {
    fromController_ = checked;
    file1 = checked ? flasher_text::kCompareReadFile : "";
}

}  // namespace zel
