// Replacing a file whole or not at all: the temporary is a new file of its
// own beside the target, and every failure (no temporary, a write past a full
// disk, the writer throwing, the rename) leaves the target's bytes and no
// temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "FileSizeLimit.h"
#include "ReplaceFile.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using upf_platform::ReplaceResult;

namespace {

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

// While the text is written, the folder holds exactly one new file: the
// temporary, named after the target without any of its dots; afterwards only
// the target, with the text and the mode of a newly created file.
TEST(ReplaceFile, WritesANewTemporaryBesideTheTargetAndRenamesIt) {
    TempDir dir;
    for (const std::string name : {"keep.upf", "keep", "x.upf.bak", "model_50.vox"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path) << "earlier\n";
        const std::set<std::string> before = entries(dir.path());
        std::string temporary;
        const ReplaceResult result = upf_platform::replaceFile(path, [&](std::ostream& out) {
            for (const std::string& e : entries(dir.path()))
                if (before.count(e) == 0) temporary += e + " ";
            out << "new " << 0.123456789 << "\n";
        });
        ASSERT_EQ(result, ReplaceResult::REPLACED);
        EXPECT_EQ(fileText(path), "new 0.123457\n");
        EXPECT_EQ(entries(dir.path()), before);

        std::string stem = name;
        for (char& c : stem)
            if (c == '.') c = '_';
        ASSERT_EQ(temporary.size(), stem.size() + 15) << temporary;  // "<stem>.saving-XXXXXX "
        EXPECT_EQ(temporary.rfind(stem + ".saving-", 0), 0u) << temporary;
        EXPECT_EQ(temporary.find(".upf"), std::string::npos) << temporary;
        EXPECT_EQ(upf_platform::detail::temporaryPrefix(path), dir.path() + "/" + stem + ".saving-");

        const mode_t mask = umask(0);
        umask(mask);
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
        fs::remove(path);
    }
    // A long name is cut, so that the temporary's name stays a valid one.
    const std::string longName(250, 'a');
    EXPECT_EQ(upf_platform::replaceFile(dir.path() + "/" + longName, "x"), ReplaceResult::REPLACED);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{longName});
}

// Each failure: the target keeps its bytes and the folder holds what it held.
TEST(ReplaceFile, FailuresLeaveTheTargetAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.path() + "/keep.upf";
    const std::string earlier = "earlier text\n";
    std::ofstream(path, std::ios::binary) << earlier;
    const std::set<std::string> before = entries(dir.path());

    EXPECT_EQ(upf_platform::replaceFile(dir.path() + "/missing/keep.upf", "x"), ReplaceResult::CANNOT_CREATE);

    // A disk that fills up part-way through the text.
    const LimitedRun full = runWithFileSizeLimit(4096, [&] {
        return upf_platform::replaceFile(path, std::string(100000, 'x')) == ReplaceResult::CANNOT_WRITE;
    });
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_EQ(fileText(path), earlier);
    EXPECT_EQ(entries(dir.path()), before);

    // The writer throws: the exception reaches the caller.
    EXPECT_THROW(upf_platform::replaceFile(path,
                                           [](std::ostream& out) {
                                               out << "half";
                                               throw std::runtime_error("no more");
                                           }),
                 std::runtime_error);
    EXPECT_EQ(fileText(path), earlier);
    EXPECT_EQ(entries(dir.path()), before);

    // The rename cannot replace a folder that holds something.
    fs::create_directories(dir.path() + "/folder/inside");
    EXPECT_EQ(upf_platform::replaceFile(dir.path() + "/folder", "x"), ReplaceResult::CANNOT_WRITE);
    EXPECT_TRUE(fs::is_directory(dir.path() + "/folder/inside"));
    fs::remove_all(dir.path() + "/folder");
    EXPECT_EQ(entries(dir.path()), before);
}
