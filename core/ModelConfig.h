#pragma once
// The document of a balancing session: the mesh, one or two balancing goals
// (orientation, standing on a flat base or hanging from a point), the user's
// handle points, the voxel resolution and the balancing mode. Read from and
// written to a keyword text file "data/configs/<name>.upf" (paths relative to
// the working directory):
//
//   mesh <word>                      first line
//   multiobj                         two goals
//   mesh_rotation[1|2] w x y z       goal orientation
//   flatten_threshold[1|2] t         standing goal, contact tolerance t
//   support_point[1|2] x y z         suspended goal, suspension point
//   vertex_handle x y z              one per handle point, last
//
// Unnumbered keywords and those numbered 1 mean goal 0, 2 means goal 1.
// Also here: the goal operations of the open configuration and the small
// file-system helpers shared with the plug-in.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <string>
#include <vector>

#include "StabilityObjective.h"

class ModelConfig {
public:
    // Builds the defaults, reads "data/configs/" + configName when that file
    // can be read (else takes meshName as meshFileName), computes both plane
    // frames and the default voxel resolution: the largest n of the caches
    // "<stem>_<text>.vox" beside the configuration, n read from <text> as atoi
    // does ("bunny_64_old.vox" gives 64), else 50; a cache above 256 is
    // reported and not used. A configName that isValidConfigName refuses is
    // reported and leaves a configuration with the defaults, meshName and an
    // empty configPath (which every file operation of the session refuses).
    // A mesh name (the file's mesh word, or meshName) that isValidMeshName
    // refuses is reported and leaves meshFileName empty. Problems in the file
    // are reported on standard output; nothing is thrown.
    ModelConfig(const std::string& configName, const std::string& meshName);
    ~ModelConfig();
    ModelConfig(const ModelConfig&) = delete;
    ModelConfig& operator=(const ModelConfig&) = delete;

    // Sets configPath to "data/configs/" + configName and writes the
    // configuration there. The text goes to a temporary file beside it that
    // replaces the old file only once completely written, so a failure never
    // leaves a half-written file. Failures are reported on standard output. A
    // name that isValidConfigName refuses is reported and changes nothing; a
    // meshFileName that isValidMeshName refuses is reported and nothing is
    // written (configPath has already taken the new name). Whatever file is
    // at the path is replaced: callers decide whether it may be.
    void save(const std::string& configName);

    // Recomputes n, u, v of objectives[i] from rotation[i] (i: 0 or 1).
    void updatePlaneFrame(int i);

    // The text save() writes (exposed for the tests and the file writer).
    std::string toText() const;

    // True for a plain file name, so that "data/configs/" + the name is a file
    // directly inside data/configs/: not empty, not "." or "..", and without
    // '/' or '\\'. The name need not end in ".upf" (".upf" itself is one).
    static bool isValidConfigName(const std::string& configName);
    // "Error: invalid configuration name "<name>" (...)", the rule included;
    // no end of line.
    static std::string invalidConfigNameMessage(const std::string& configName);
    // True for a plain, non-empty file name without white space, '/', '\\' or
    // "..", so that "data/meshes/" + the name stays inside data/meshes/.
    static bool isValidMeshName(const std::string& meshName);

    std::string configPath;
    // True while the file at configPath is this configuration's own: it was
    // read from there, or the last save wrote it there. A new configuration,
    // and one whose save under another name has not written its file, owns
    // none.
    bool ownsConfigFile = false;
    std::string meshFileName;
    bool multiobj = false;
    bool standing[2] = {true, true};
    Eigen::Quaterniond rotation[2] = {Eigen::Quaterniond::Identity(), Eigen::Quaterniond::Identity()};
    Eigen::Vector3d supportPoint[2] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
    StabilityObjective objectives[2];
    std::vector<Eigen::Vector3d> vertexHandles;
    int32_t voxelResolution = 50;
    int32_t balanceMode = 2;  // BalanceModeType FULL

private:
    void read();
    // meshFileName := meshName when isValidMeshName, else reported.
    void takeMeshName(const std::string& meshName);
    void computeDefaultResolution(const std::string& configName);
};

// === Goal operations of the open configuration
// They work on SessionState::config, SessionState::mesh and
// SessionState::currentObj, and do nothing without a configuration (or mesh).

// Rebuilds the current goal's support after its mode changed: the support
// polygon of a standing goal, or for a suspended goal the suspension point
// := the topmost rest vertex of the view.
void updateSupport();
// Rebuilds the support polygon of goal i when it is standing.
void updateSupportOf(int i);
// Appends goal i's contact vertices to "list", in order.
void appendContactVertices(std::vector<int>& list, const ModelConfig& config, int i);
// Judges goal i of the session's configuration for the centre of mass c and
// writes the angle measure (degrees, 0 when OUTSIDE) to *measure when given.
// A standing goal is SATISFIED when its tipping angle reaches the angle
// objective, a suspended one when its deviation stays within it; a measure
// that is not a number is UNSATISFIED. OUTSIDE without a configuration.
ObjectiveStatus objectiveStatus(const Eigen::Vector3d& c, int i, float* measure = nullptr);

// === File-system helpers

// True when the file at "path" can be opened for reading.
bool isFileReadable(const std::string& path);
// Clears "names", then appends every entry name of "directory" that contains
// "substring" (case-sensitive). A directory that cannot be opened prints
// "Unable to open specified directory." and leaves "names" untouched.
void listDirectory(const std::string& directory, const std::string& substring, std::vector<std::string>& names);
// Removes the last four characters (a ".xyz" extension); a shorter name
// becomes empty.
void removeExtension(std::string& name);
// The stem of the files named after a configuration (caches, ".opt" files,
// prints): the configuration's file name without its final ".upf", or the
// whole name when it does not end in ".upf" ("bunny" for bunny.upf, "" for
// .upf, "x.upf.bak" for x.upf.bak). Those files add "_" and more to it, so a
// valid configuration name never gives a name outside their folder.
std::string configStem(const std::string& configName);
// The other configuration whose stem is that of "configName" ("keep" for
// keep.upf, "keep.upf" for keep; none for a.upf.upf, whose stem a.upf is no
// other name's), when data/configs/ holds it as a file; else "". Two such
// configurations would share their caches, ".opt" files and prints. [one stat]
std::string configSharingStem(const std::string& configName);
// "Error: "<name>" would share its caches, ... with the existing configuration
// "<other>" (data/configs/<other>), ..."; no end of line.
std::string sharedStemMessage(const std::string& configName, const std::string& other);
