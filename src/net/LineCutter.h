#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Cuts received bytes into the protocol's lines: a line ends at "\r", "\n" or
// a NUL (so "\r\n" ends one line and an empty one); a line of more than 9999
// characters is cut there and the rest starts the next.
class LineCutter {
public:
    static constexpr std::size_t kLineCapacity = 10000;

    void append(std::string_view bytes) { input_.append(bytes); }
    // The next complete line (possibly empty); nothing while the rest of one is still to come.
    std::optional<std::string> next();
    bool empty() const { return start_ == input_.size(); }
    // Gives back the room of a burst once it has been cut up: ten thousand idle
    // clients must not each keep a large buffer.
    void compact();
    void clear();

private:
    std::string input_;
    std::size_t start_ = 0;  // leading bytes of input_ already cut off
};

}  // namespace zel
