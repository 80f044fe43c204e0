/*
 * Loads a HEX file completely in the constructor and keeps its data only if the whole file passes.
 * Data bytes of all records lie end to end in one vector, while a second vector notes where each
 * record starts. Any failure goes through fail, which empties both.
 */
#include "hex/CheckedHexFile.h"

#include <cstdio>
#include <utility>

#include "hex/HexRecordReader.h"
#include "runtime/StringFormat.h"

namespace zel {

CheckedHexFile::CheckedHexFile(std::string path) : path_(std::move(path)) { read(); }

CheckedHexFile::Record CheckedHexFile::record(std::size_t index) const {
    const Place& place = records_.at(index);
    // The span points into bytes_, so it must not outlive this object. An index out of range
    // throws from at().
    return Record{place.address, place.lineNumber,
                  std::span<const std::uint8_t>(bytes_.data() + place.offset, place.length)};
}

void CheckedHexFile::read() {
    HexRecordReader reader(path_);
    if (reader.open() != 0) return fail(Fault::Unreadable, reader.problem());
    lineCount_ = reader.lineCount();
    for (;;) {
        HexRecordResult result = reader.next();
        if (result == HexRecordResult::End) break;
        if (result != HexRecordResult::DataRecord) return fail(Fault::BadRecord, reader.problem());
        auto length = static_cast<std::size_t>(reader.dataLength());
        // Checked before the bytes are added: exactly 16 MiB in total still passes, one byte more
        // does not.
        if (bytes_.size() + length > kMaxDataBytes) {
            return fail(Fault::TooLarge, formatString("More than %zu MiB of data at line %d: more than the module holds",
                                                      kMaxDataBytes >> 20, reader.lineNumber()));
        }
        // The offset is the size before the insert, so after a first record of 16 bytes the second
        // starts at 16. Offsets stay valid when bytes_ reallocates; pointers would not.
        records_.push_back(Place{reader.address(), reader.lineNumber(), bytes_.size(), length});
        bytes_.insert(bytes_.end(), reader.data(), reader.data() + length);
    }
    if (!reader.endRecordSeen()) {
        // Said where the reader says its own remarks.
        std::string problem = formatString("Missing end record: the file ends after line %d", reader.lineNumber());
        std::printf("%s\n", problem.c_str());
        std::fflush(stdout);
        fail(Fault::NoEndRecord, std::move(problem));
    }
}

void CheckedHexFile::fail(Fault fault, std::string problem) {
    fault_ = fault;
    problem_ = std::move(problem);
    records_.clear();
    bytes_.clear();
    // clear() alone keeps the capacity, which can be megabytes.
    bytes_.shrink_to_fit();
}

}  // namespace zel
