// The page's storage folders: one left open by an earlier build is closed again, if it is ours.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/private_folder.hpp"

namespace {

struct TempFolder {
    std::string path;
    TempFolder() {
        char pattern[] = "/tmp/ossel-private-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { ::rmdir(path.c_str()); }
};

mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(PrivateFolder, OursLosesTheGroupsAndOthersRightsAndKeepsTheRest) {
    const std::pair<mode_t, mode_t> cases[] = {{0755, 0700}, {0777, 0700}, {0750, 0700}, {0700, 0700}, {02755, 02700}};
    for (const auto& [before, after] : cases) {
        TempFolder dir;
        ASSERT_EQ(::chmod(dir.path.c_str(), before), 0);
        EXPECT_EQ(ossel::host::tighten_own_folder(dir.path), std::nullopt);
        EXPECT_EQ(mode_of(dir.path), after) << std::oct << before;
    }
}

TEST(PrivateFolder, SomeoneElsesIsLeftAndAMissingOneIsAnError) {
    EXPECT_NE(ossel::host::tighten_own_folder("/nonexistent-ossel-folder"), std::nullopt);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    TempFolder dir;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(ossel::host::tighten_own_folder(dir.path), std::nullopt);
    EXPECT_EQ(mode_of(dir.path), 0755u);
}

}  // namespace
