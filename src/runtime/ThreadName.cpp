#include "runtime/ThreadName.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zel {

void nameThisThread(const char* name) {
    // Longer names are refused, not cut, by pthread_setname_np.
    constexpr std::size_t kLongest = 15;
    std::string kept(name, std::min(std::strlen(name), kLongest));
    // A name is only a help for whoever looks: a thread without one works the same.
    static_cast<void>(::pthread_setname_np(::pthread_self(), kept.c_str()));
}

}  // namespace zel
