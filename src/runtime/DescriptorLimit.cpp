/*
 * Works out the highest soft descriptor limit this process may ask for, and asks for it only when
 * the current one is lower. The kernel's ceiling matters only when the hard limit is unlimited.
 */
#include "runtime/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "runtime/DebugLog.h"

namespace zel {
namespace {

// An unlimited hard limit still stops at the kernel's ceiling for one process.
rlim_t kernelCeiling() {
    rlim_t ceiling = 1048576;  // the kernel's default when its setting cannot be read
    std::ifstream setting("/proc/sys/fs/nr_open");
    // A stream that failed to open leaves the variable untouched, so the default above survives.
    setting >> ceiling;
    return ceiling;
}

}  // namespace

std::uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        DebugLog::print(0, "The descriptor limit cannot be read: %s\n",
                        std::error_code(errno, std::generic_category()).message().c_str());
        return 1024;
    }
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernelCeiling() : limit.rlim_max;
    // With soft 1024 and hard 4096 the call goes on to raise; with both at 4096 it ends here.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return limit.rlim_cur;
    // The hard limit is passed back unchanged, because an unprivileged process that lowers it
    // cannot raise it again.
    rlimit raised{wanted, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        DebugLog::print(0, "The descriptor limit stays at %llu: raising it to %llu failed: %s\n",
                        static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(wanted),
                        std::error_code(errno, std::generic_category()).message().c_str());
        return limit.rlim_cur;
    }
    DebugLog::print(1, "Descriptor limit raised from %llu to %llu\n", static_cast<unsigned long long>(limit.rlim_cur),
                    static_cast<unsigned long long>(wanted));
    return wanted;
}

}  // namespace zel
