#pragma once

#include <string>

namespace zel {

// A file of our own under the system's temporary folder, created empty and
// readable by us alone, removed when the object goes.
class PrivateTemporaryFile {
public:
    explicit PrivateTemporaryFile(const std::string& prefix);
    ~PrivateTemporaryFile();
    PrivateTemporaryFile(const PrivateTemporaryFile&) = delete;
    PrivateTemporaryFile& operator=(const PrivateTemporaryFile&) = delete;

    // Empty when the file could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file written beside its target and put in the target's place only when
// complete, so that a failed write never destroys what the target held.
//
//   StagedFile staged("fw.hex");
//   bool complete = produce(staged.path());
//   complete ? staged.commit() : staged.keepAsPartial();  // "fw.hex" or "fw.hex.partial"
//
// The staged file is made like any new file (its mode follows the umask); one
// that is neither committed nor kept is removed when the object goes.
class StagedFile {
public:
    explicit StagedFile(std::string target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Empty when no file could be made in the target's folder.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }

    // Renames the staged file over the target; false (the target untouched) when that fails.
    bool commit();
    // Keeps what was written as TARGET.partial and returns that name; an empty
    // staged file is removed instead and the result is empty.
    std::string keepAsPartial();

private:
    std::string target_;
    std::string path_;
};

}  // namespace zel
