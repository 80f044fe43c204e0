#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zel {

// Loads an Intel HEX file into a caller-owned byte array: byte k holds the byte
// whose absolute address is k, bytes the file does not give are 0xFF.
class HexImage {
public:
    // True when the file was loaded, fully or up to the first byte at or beyond
    // `size` (the rest of the file is then not read). False when it cannot be
    // opened or a record is bad.
    static bool load(std::uint8_t* image, std::size_t size, const std::string& path);
    static bool load(std::span<std::uint8_t> image, const std::string& path) {
        return load(image.data(), image.size(), path);
    }
};

}  // namespace zel
