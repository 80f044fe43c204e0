/*
 * Checks that the working folder exists, belongs to the current user and is not the current
 * folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "commands/WorkingFiles.h"

namespace zel {
namespace {

TEST(WorkingFilesTest, APrivateFolderOutsideTheCurrentOne) {
    const std::string& folder = WorkingFiles::directory();
    ASSERT_FALSE(folder.empty());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits; what is left must be full access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    char current[4096];
    ASSERT_NE(::getcwd(current, sizeof current), nullptr);
    EXPECT_NE(folder, std::string(current));
}

}  // namespace
}  // namespace zel
