#pragma once
// A fresh temporary folder for one test, removed with everything in it when
// the object goes away. Optionally the working directory moves into it.
#include <string>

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
};

// Copies a fixture from tests/data to "to".
void copyTestFile(const std::string& fixture, const std::string& to);
// Path of a fixture in tests/data.
std::string testDataPath(const std::string& fixture);
