#include "hex/HexImage.h"

#include <cstring>

#include "hex/HexRecordReader.h"
#include "runtime/DebugLog.h"

namespace zel {

bool HexImage::load(std::uint8_t* image, std::size_t size, const std::string& path) {
    if (size > 0) std::memset(image, 0xFF, size);
    HexRecordReader reader(path);
    if (reader.open() != 0) {
        DebugLog::print(1, "Invalid hex file!\n");
        return false;
    }
    HexRecordResult result;
    while ((result = reader.next()) == HexRecordResult::DataRecord) {
        const std::uint8_t* data = reader.data();
        for (int i = 0; i < reader.dataLength(); ++i) {
            std::uint32_t address = reader.address() + static_cast<std::uint32_t>(i);
            // The first byte beyond the image ends the load; the rest of the file stays unread.
            if (address >= size) return true;
            image[address] = data[i];
        }
    }
    return result == HexRecordResult::End;
}

}  // namespace zel
