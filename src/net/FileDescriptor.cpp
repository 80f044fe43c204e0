/*
 * Closes the descriptor held, then stores the new one, any negative as -1.
 */
#include "net/FileDescriptor.h"

#include <unistd.h>

namespace zel {

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd < 0 ? -1 : fd;
}

}  // namespace zel
