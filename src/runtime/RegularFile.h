#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zel {

// What was read of a file that a user names (a configuration, a splash
// bank), or why nothing was.
struct FileRead {
    std::string text;
    mode_t mode = 0;     // the file's mode once read
    int error = 0;       // errno of the failed step, or one that stands for `reason`; 0 when read
    std::string reason;  // why the file was refused, when no errno says it

    bool ok() const { return error == 0; }
    // "a FIFO, not a regular file", "No such file or directory", ...
    std::string why() const;
};

// Reads `path` whole when it is a regular file of at most `limit` bytes (the
// null device reads as empty). Nothing waits: a FIFO without a writer, a
// terminal or a device is refused at once and never read, and no more than
// `limit` bytes are read of a file that grows meanwhile.
FileRead readRegularFile(const std::string& path, std::size_t limit);

// Reads what `fd` (a pipe, standard input) gives until its end, refusing it
// once it gives more than `limit` bytes.
FileRead readStreamAtMost(int fd, std::size_t limit);

}  // namespace zel
