#pragma once

#include <cstdio>
#include <memory>

namespace zel {

struct StdioFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open C stream, closed when its owner goes away.
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

}  // namespace zel
