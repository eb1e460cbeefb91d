/*
 * Makes a uniquely named folder under the system's temporary path and, in the destructor, returns
 * to the working directory saved by enter() and removes the folder. The process id stored at
 * construction decides whether the destructor acts at all. The free functions copy, read and count
 * files and compare snapshots of them.
 */
#include "TempDir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() : owner_(getpid()) {
    std::string templ = (fs::temp_directory_path() / "upf-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ then holds the real name.
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = templ;
}

TempDir::~TempDir() {
    if (getpid() != owner_) return;
    // No throwing from here: a working directory that cannot be restored
    // must not keep the folder from going.
    std::error_code ec;
    if (!previousCwd_.empty()) fs::current_path(previousCwd_, ec);
    fs::remove_all(path_, ec);
}

void TempDir::makeDataLayout() const {
    for (const char* sub : {"data/configs", "data/meshes", "data/prints", "resources"})
        fs::create_directories(fs::path(path_) / sub);
}

void TempDir::enter() {
    // Only the first call saves the directory; a second one would otherwise record the temporary
    // folder itself as the place to return to.
    if (previousCwd_.empty()) previousCwd_ = fs::current_path().string();
    fs::current_path(path_);
}

std::string testDataPath(const std::string& fixture) {
    return std::string(UPF_TEST_DATA_DIR) + "/" + fixture;
}

void copyTestFile(const std::string& fixture, const std::string& to) {
    fs::copy_file(testDataPath(fixture), to, fs::copy_options::overwrite_existing);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long entryCount(const std::string& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    // Added and changed paths come first, in path order, then the removed ones.
    for (const auto& [path, contents] : after) {
        const auto old = before.find(path);
        if (old == before.end() || old->second != contents) changed.push_back(path);
    }
    for (const auto& entry : before)
        if (after.count(entry.first) == 0) changed.push_back(entry.first + " (removed)");
    return changed;
}
