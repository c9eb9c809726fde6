/*
 * Exercises three file and time helpers against a temporary folder and the real clock. Pruning is
 * judged by its result record and by what is left on disk, appending by the file's contents and
 * permissions after two separate opens, and local time by the range of its fields. The two file
 * tests remove their folder at the end.
 */
#include "platform/files/folder_pruning.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files/append_file.h"
#include "platform/system/local_time.h"
#include "support/temp_home.h"

namespace vel::platform {
namespace {

namespace fs = std::filesystem;

// A name needs something before the suffix: "one.log" passes, a bare ".log" does not.
bool endsInLog(std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".log"; }

TEST(FolderPruning, ReportsWhatItDidAndRefusesNamesThatCouldEscape) {
    const fs::path root = test::makeTempDir();
    fs::create_directories(root / "a" / "b");
    std::ofstream(root / "a" / "b" / "one.log") << "1";
    std::ofstream(root / "a" / "b" / "two.log") << "2";

    // The components are followed down from the root, here to a/b. With both files deleted the
    // emptied b goes too, while its parent a stays.
    PruneResult result = pruneFolder(root, {"a", "b"}, endsInLog);
    EXPECT_TRUE(result.folderFound);
    EXPECT_EQ(result.filesDeleted, 2);
    EXPECT_TRUE(result.folderRemoved);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(fs::is_directory(root / "a"));

    // None of these is a list of plain folder names: an empty list, "..", ".", a name with a slash
    // and an empty name. Each must give an error, unlike a folder that is simply missing.
    for (const std::vector<std::string>& components :
         std::vector<std::vector<std::string>>{{}, {".."}, {"a", "."}, {"a/b"}, {""}}) {
        result = pruneFolder(root, components, endsInLog);
        EXPECT_FALSE(result.folderFound);
        EXPECT_NE(result.error, "");
    }

    // A missing root or folder is not an error: there is simply nothing to prune.
    result = pruneFolder(root / "missing", {"a"}, endsInLog);
    EXPECT_FALSE(result.folderFound);
    EXPECT_EQ(result.error, "");
    fs::remove_all(root);
}

TEST(AppendFile, CreatesPrivateFilesAppendsAndRefusesLinks) {
    const fs::path root = test::makeTempDir();
    std::string error;
    {
        auto file = AppendFile::open(root / "f.log", &error);
        ASSERT_TRUE(file) << error;
        EXPECT_TRUE(file->append("one\n", &error));
    }
    {
        // Opening the file a second time must keep the first line, so the contents read below are
        // both lines in order.
        auto file = AppendFile::open(root / "f.log", &error);
        ASSERT_TRUE(file) << error;
        EXPECT_TRUE(file->append("two\n", &error));
    }
    std::ifstream in(root / "f.log");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "one\ntwo\n");
    EXPECT_EQ(fs::status(root / "f.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The link points at a file that has just been opened without trouble, so the refusal can only
    // be due to the link.
    fs::create_symlink(root / "f.log", root / "link.log");
    EXPECT_FALSE(AppendFile::open(root / "link.log", &error));
    EXPECT_EQ(error.rfind("open: ", 0), 0U) << error;
    fs::remove_all(root);
}

TEST(LocalTime, FieldsAreInRange) {
    const LocalTime t = localTimeNow();
    EXPECT_GE(t.year, 2020U);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_LE(t.hour, 23U);
    EXPECT_LE(t.minute, 59U);
    // 60 is allowed for a leap second.
    EXPECT_LE(t.second, 60U);
    EXPECT_LE(t.millisecond, 999U);
}

}  // namespace
}  // namespace vel::platform
