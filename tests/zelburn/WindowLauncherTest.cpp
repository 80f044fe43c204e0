/*
 * Checks which paths windowProgramCandidates offers for a program path and a folder relative to
 * that program's own, and in which order. The expected paths have their dots resolved:
 * ../libexec/zelburn seen from /usr/bin becomes /usr/libexec/zelburn.
 */
#include <gtest/gtest.h>

#include "zelburn/WindowLauncher.h"

namespace zel {
namespace {

struct CandidateCase {
    const char* program;
    const char* relativeFolder;
    std::vector<std::string> expected;
};

TEST(WindowProgramCandidates, InstalledFolderFirstThenBesideTheProgram) {
    const CandidateCase cases[] = {
        {"/usr/bin/zelburn", "../libexec/zelburn",
         {"/usr/libexec/zelburn/zelburn-window", "/usr/bin/zelburn-window"}},
        {"/opt/zel/bin/zelburn", "../lib/zelburn",
         {"/opt/zel/lib/zelburn/zelburn-window", "/opt/zel/bin/zelburn-window"}},
        // A folder that is the program's own is tried once.
        {"/work/build/bin/zelburn", ".", {"/work/build/bin/zelburn-window"}},
        {"/work/build/bin/zelburn", "", {"/work/build/bin/zelburn-window"}},
    };
    for (const CandidateCase& c : cases) {
        // Whole lists are compared, so a swapped or repeated path fails too.
        EXPECT_EQ(windowProgramCandidates(c.program, c.relativeFolder), c.expected) << c.program << " " << c.relativeFolder;
    }
}

}  // namespace
}  // namespace zel
