// The Intel HEX record reader on arbitrary file contents: no fault, every
// record within its bounds, and a second pass after rewind() that hands out
// exactly what the first one did.

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "hex/HexRecordReader.h"

namespace {

struct Record {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Record&) const = default;
};

struct Pass {
    std::vector<Record> records;
    zel::HexRecordResult ending;
};

Pass readAll(zel::HexRecordReader& reader) {
    Pass pass;
    // Every call consumes at least one line, so more calls than lines mean a loop.
    for (int calls = 0;; ++calls) {
        zel::fuzz::check(calls <= reader.lineCount(), "more records than lines");
        zel::HexRecordResult result = reader.next();
        if (result != zel::HexRecordResult::DataRecord) {
            pass.ending = result;
            return pass;
        }
        int length = reader.dataLength();
        zel::fuzz::check(length >= 0 && length <= 255, "record length out of range");
        pass.records.push_back({reader.address(), {reader.data(), reader.data() + length}});
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::fuzz::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = zel::fuzz::scratch().file("input.hex");
    zel::fuzz::writeWholeFile(path, data, size);

    zel::HexRecordReader reader(path);
    int opened = reader.open();
    zel::fuzz::check(opened == 0 || opened == 2, "an existing file was not opened");
    if (opened != 0) return 0;

    Pass first = readAll(reader);
    reader.rewind();
    Pass second = readAll(reader);
    zel::fuzz::check(first.records == second.records && first.ending == second.ending,
                     "the pass after rewind() differs");
    return 0;
}
