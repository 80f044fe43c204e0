#pragma once

#include <string>

namespace zel::test {

// A fresh directory (mkdtemp under $TMPDIR or /tmp), removed with everything in
// it when the object goes. Its path is kept short, so that Unix socket paths
// under it stay within their limit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;

private:
    std::string path_;
};

}  // namespace zel::test
