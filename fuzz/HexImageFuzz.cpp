// HexImage::load on arbitrary file contents into an image of a size the input
// chooses; a loaded image written back with writeHexImage must load again
// byte for byte.

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "hex/HexFileWriter.h"
#include "hex/HexImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::fuzz::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Images up to 8 KiB: big enough for every record form, small enough to stay fast.
    std::size_t imageSize = (data[0] | (data[1] << 8)) % 8193;
    std::string path = zel::fuzz::scratch().file("image.hex");
    zel::fuzz::writeWholeFile(path, data + 2, size - 2);

    // Exactly the image, so that a byte written past its end is caught.
    std::vector<std::uint8_t> image(imageSize);
    if (!zel::HexImage::load(image.data(), image.size(), path) || imageSize == 0) return 0;

    std::string copy = zel::fuzz::scratch().file("copy.hex");
    zel::fuzz::check(zel::writeHexImage(copy, image.data(), image.size()), "the image could not be written");
    std::vector<std::uint8_t> again(imageSize);
    zel::fuzz::check(zel::HexImage::load(again.data(), again.size(), copy), "the written image does not load");
    zel::fuzz::check(again == image, "the written image loads back different");
    return 0;
}
