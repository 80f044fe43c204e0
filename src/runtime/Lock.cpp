#include "runtime/Lock.h"

#include <system_error>

namespace zel {

bool Lock::enter() noexcept {
    try {
        mutex_.lock();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void Lock::leave() noexcept {
    try {
        mutex_.unlock();
    } catch (...) {
        // Releasing a lock this thread does not hold is a caller's fault; nothing to undo here.
    }
}

}  // namespace zel
