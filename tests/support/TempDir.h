#pragma once
// A fresh temporary folder for one test, removed with everything in it when
// the object goes away. Optionally the working directory moves into it.
//
// Only the process that made the folder removes it: a death-test child is a
// fork that ends through exit(), which runs the destructors of the objects
// it copied from its parent, and must leave the parent's folder alone.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Creates data/configs, data/meshes, data/prints and resources below the folder.
    void makeDataLayout() const;
    // Makes the folder the working directory until the object goes away.
    void enter();

  private:
    std::string path_;
    std::string previousCwd_;
    pid_t owner_;
};

// Copies a fixture from tests/data to "to".
void copyTestFile(const std::string& fixture, const std::string& to);
// Path of a fixture in tests/data.
std::string testDataPath(const std::string& fixture);
// The whole contents of a file, byte for byte; empty when it cannot be read.
std::string fileText(const std::string& path);
// How many entries (files and folders) "folder" holds, without "." and "..".
long entryCount(const std::string& folder);
// Paths added, removed ("<path> (removed)") or changed between two snapshots
// of path -> contents: a short message where a failed comparison of whole
// snapshots would print every file.
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after);
