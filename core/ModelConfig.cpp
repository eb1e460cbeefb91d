#include "ModelConfig.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "DeformableMesh.h"
#include "ReplaceFile.h"
#include "SessionState.h"

namespace {

const char* const CONFIG_DIR = "data/configs/";
constexpr int32_t DEFAULT_RESOLUTION = 50;
constexpr int32_t MAX_RESOLUTION = 256;  // the panel's upper bound

// A number as the standard stream writes it by default (six significant digits).
std::string formatNumber(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A point as the linear-algebra library prints a 1x3 row: one blank between
// coefficients, each right-aligned in a field as wide as the longer text of
// the second and third coefficient (the first one may overflow its field).
std::string formatPoint(const Eigen::Vector3d& p) {
    const std::string text[3] = {formatNumber(p.x()), formatNumber(p.y()), formatNumber(p.z())};
    const size_t width = std::max(text[1].size(), text[2].size());
    std::string line;
    for (int c = 0; c < 3; ++c) {
        if (c > 0) line += ' ';
        if (text[c].size() < width) line.append(width - text[c].size(), ' ');
        line += text[c];
    }
    return line;
}

// w x y z separated by single blanks.
std::string formatRotation(const Eigen::Quaterniond& q) {
    return formatNumber(q.w()) + " " + formatNumber(q.x()) + " " + formatNumber(q.y()) + " " + formatNumber(q.z());
}

// Goal index of a keyword: the unnumbered and the "1" form mean goal 0, the
// "2" form goal 1; -1 when the token is not base or a numbered form of it.
int goalOfKeyword(const std::string& token, const std::string& base) {
    if (token == base || token == base + "1") return 0;
    if (token == base + "2") return 1;
    return -1;
}

// A unit quaternion from the file's w x y z; a zero or non-finite one
// becomes the identity.
Eigen::Quaterniond readRotation(double w, double x, double y, double z, int goal) {
    const double length = std::sqrt(w * w + x * x + y * y + z * z);
    if (!std::isfinite(length) || length < 1e-12) {
        std::cout << "Warning: the rotation of goal " << goal + 1
                  << " is not a valid quaternion; the identity is used" << std::endl;
        return Eigen::Quaterniond::Identity();
    }
    return Eigen::Quaterniond(w / length, x / length, y / length, z / length);
}

}  // namespace

// === Construction and reading

ModelConfig::ModelConfig(const std::string& configName, const std::string& meshName) {
    for (StabilityObjective& goal : objectives) {
        goal.contactTolerance = 0.02;
        goal.angleObjective = 5.0;
    }
    const bool nameOk = isValidConfigName(configName);
    if (nameOk)
        configPath = CONFIG_DIR + configName;
    else
        std::cout << invalidConfigNameMessage(configName) << std::endl;

    if (nameOk && isFileReadable(configPath))
        read();
    else
        takeMeshName(meshName);

    updatePlaneFrame(0);
    updatePlaneFrame(1);

    voxelResolution = DEFAULT_RESOLUTION;
    if (nameOk) computeDefaultResolution(configName);
    balanceMode = 2;
}

ModelConfig::~ModelConfig() = default;

void ModelConfig::read() {
    std::ifstream in(configPath);
    if (!in.is_open()) {
        std::cout << "I/O error" << std::endl;
        return;
    }
    ownsConfigFile = true;

    std::string token;
    while (in >> token) {
        int goal;
        bool ok = true;
        if (token == "mesh") {
            std::string word;
            ok = static_cast<bool>(in >> word);
            if (ok) takeMeshName(word);
        } else if (token == "multiobj") {
            multiobj = true;
        } else if ((goal = goalOfKeyword(token, "mesh_rotation")) >= 0) {
            double w, x, y, z;
            ok = static_cast<bool>(in >> w >> x >> y >> z);
            if (ok) rotation[goal] = readRotation(w, x, y, z, goal);
        } else if ((goal = goalOfKeyword(token, "support_point")) >= 0) {
            double x, y, z;
            ok = static_cast<bool>(in >> x >> y >> z);
            if (ok) {
                supportPoint[goal] = Eigen::Vector3d(x, y, z);
                standing[goal] = false;
            }
        } else if ((goal = goalOfKeyword(token, "flatten_threshold")) >= 0) {
            double t;
            ok = static_cast<bool>(in >> t);
            if (ok) {
                objectives[goal].contactTolerance = t;
                standing[goal] = true;
            }
        } else if (token == "vertex_handle") {
            double x, y, z;
            ok = static_cast<bool>(in >> x >> y >> z);
            if (ok) vertexHandles.emplace_back(x, y, z);
        } else {
            std::cout << "Tag " << token << " unknown" << std::endl;
        }
        // A value that is missing or not a number ends the reading: the
        // keyword's fields keep what they held and the rest of the file is
        // ignored.
        if (!ok) {
            std::cout << "Error: missing or invalid value after " << token << " in " << configPath
                      << "; the rest of the file is ignored" << std::endl;
            break;
        }
    }
}

void ModelConfig::computeDefaultResolution(const std::string& configName) {
    const std::string prefix = configStem(configName) + "_";
    const std::string suffix = ".vox";

    // Only "<stem>_....vox" of this very configuration counts: another
    // configuration whose name merely contains the stem must not lend it its
    // resolution. The text after "<stem>_" is read as atoi reads it (leading
    // blanks and sign, then digits), so "bunny_64_old.vox" counts as 64.
    std::vector<std::string> names;
    listDirectory(CONFIG_DIR, suffix, names);
    int32_t best = 0;
    for (const std::string& name : names) {
        if (name.size() <= prefix.size() + suffix.size()) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // strtol saturates where atoi would overflow.
        const long resolution = std::strtol(rest.c_str(), nullptr, 10);
        if (resolution > MAX_RESOLUTION) {
            std::cout << "Warning: the voxel cache " << name << " is above the largest resolution ("
                      << MAX_RESOLUTION << "); it is not used" << std::endl;
            continue;
        }
        if (resolution >= 1) best = std::max(best, static_cast<int32_t>(resolution));
    }
    voxelResolution = best > 0 ? best : DEFAULT_RESOLUTION;
}

void ModelConfig::takeMeshName(const std::string& meshName) {
    if (isValidMeshName(meshName)) {
        meshFileName = meshName;
        return;
    }
    std::cout << "Error: invalid mesh name \"" << meshName
              << "\" (a file name inside data/meshes/ is expected); no mesh is taken" << std::endl;
}

bool ModelConfig::isValidMeshName(const std::string& meshName) {
    if (meshName.empty()) return false;
    if (meshName.find_first_of(" \t\r\n\v\f") != std::string::npos) return false;
    if (meshName.find('/') != std::string::npos || meshName.find('\\') != std::string::npos) return false;
    if (meshName.find("..") != std::string::npos) return false;
    return true;
}

bool ModelConfig::isValidConfigName(const std::string& configName) {
    if (configName.empty() || configName == "." || configName == "..") return false;
    return configName.find_first_of("/\\") == std::string::npos;
}

std::string ModelConfig::invalidConfigNameMessage(const std::string& configName) {
    return "Error: invalid configuration name \"" + configName +
           "\" (the name of a file directly inside data/configs/ is expected: not empty, not \".\" or "
           "\"..\", without \"/\" or \"\\\")";
}

// === Plane frames

void ModelConfig::updatePlaneFrame(int i) {
    if (i < 0 || i > 1) return;
    // Rows of the rotation matrix of q (not normalised here): u is the first,
    // v the third and n the second negated, i.e. the conjugate's matrix applied
    // to the fixed directions (1,0,0), (0,0,1) and (0,-1,0).
    const double x = rotation[i].x(), y = rotation[i].y(), z = rotation[i].z(), w = rotation[i].w();
    StabilityObjective& goal = objectives[i];
    goal.u = Eigen::Vector3d(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w));
    goal.v = Eigen::Vector3d(2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
    goal.n = -Eigen::Vector3d(2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w));
}

// === Saving

std::string ModelConfig::toText() const {
    std::ostringstream out;
    out << "mesh " << meshFileName << "\n";
    const auto supportLine = [&](int i, const std::string& number) {
        if (standing[i])
            out << "flatten_threshold" << number << " " << formatNumber(objectives[i].contactTolerance) << "\n";
        else
            out << "support_point" << number << " " << formatPoint(supportPoint[i]) << "\n";
    };
    if (multiobj) {
        out << "multiobj\n";
        for (int i = 0; i < 2; ++i) {
            const std::string number = std::to_string(i + 1);
            out << "mesh_rotation" << number << " " << formatRotation(rotation[i]) << "\n";
            supportLine(i, number);
        }
    } else {
        out << "mesh_rotation " << formatRotation(rotation[0]) << "\n";
        supportLine(0, "");
    }
    for (const Eigen::Vector3d& p : vertexHandles) out << "vertex_handle " << formatPoint(p) << "\n";
    return out.str();
}

void ModelConfig::save(const std::string& configName) {
    if (!isValidConfigName(configName)) {
        std::cout << invalidConfigNameMessage(configName) << "; nothing saved" << std::endl;
        return;
    }
    if (configPath != CONFIG_DIR + configName) {
        configPath = CONFIG_DIR + configName;
        ownsConfigFile = false;
    }
    // The mesh entry is one plain word: an empty name or one with white space
    // would be read back as another keyword, a path would be refused.
    if (!isValidMeshName(meshFileName)) {
        std::cout << "Error: invalid mesh name \"" << meshFileName
                  << "\" (a file name inside data/meshes/ is expected); nothing saved" << std::endl;
        return;
    }

    // A failure part-way never leaves a half-written file in place of a good
    // one, and the temporary is never another configuration's file.
    if (upf_platform::replaceFile(configPath, toText()) == upf_platform::ReplaceResult::REPLACED)
        ownsConfigFile = true;
    else
        std::cout << "I/O error" << std::endl;
}

// === Goal operations

namespace {
bool goalIndexOk(int i) { return i == 0 || i == 1; }
}  // namespace

void updateSupportOf(int i) {
    ModelConfig* config = SessionState::config;
    if (!config || !SessionState::mesh || !goalIndexOk(i) || !config->standing[i]) return;
    config->objectives[i].clear();
    config->objectives[i].buildSupportPolygon(*SessionState::mesh);
}

void updateSupport() {
    ModelConfig* config = SessionState::config;
    const int i = SessionState::currentObj;
    if (!config || !SessionState::mesh || !goalIndexOk(i)) return;
    StabilityObjective& goal = config->objectives[i];
    goal.clear();
    if (config->standing[i])
        goal.buildSupportPolygon(*SessionState::mesh);
    else
        config->supportPoint[i] = SessionState::mesh->lowestVertex(goal.n);
}

void appendContactVertices(std::vector<int>& list, const ModelConfig& config, int i) {
    if (!goalIndexOk(i)) return;
    const std::vector<int32_t>& contacts = config.objectives[i].contacts;
    list.insert(list.end(), contacts.begin(), contacts.end());
}

ObjectiveStatus objectiveStatus(const Eigen::Vector3d& c, int i, float* measure) {
    const ModelConfig* config = SessionState::config;
    if (!config || !goalIndexOk(i)) {
        if (measure) *measure = 0.0f;
        return OUTSIDE;
    }
    const StabilityObjective& goal = config->objectives[i];
    if (config->standing[i]) {
        if (!goal.containsProjection(c)) {
            if (measure) *measure = 0.0f;
            return OUTSIDE;
        }
        const float angle = static_cast<float>(goal.tippingAngle(c));
        if (measure) *measure = angle;
        return angle >= goal.angleObjective ? SATISFIED : UNSATISFIED;
    }
    const float angle = static_cast<float>(goal.deviationAngle(c, config->supportPoint[i]));
    if (measure) *measure = angle;
    return angle <= goal.angleObjective ? SATISFIED : UNSATISFIED;
}

// === File-system helpers

bool isFileReadable(const std::string& path) {
    std::ifstream in(path);
    return in.is_open();
}

void listDirectory(const std::string& directory, const std::string& substring, std::vector<std::string>& names) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) {
        std::cout << "Unable to open specified directory." << std::endl;
        return;
    }
    names.clear();
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.find(substring) != std::string::npos) names.push_back(name);
    }
    closedir(dir);
}

void removeExtension(std::string& name) { name.erase(name.size() < 4 ? 0 : name.size() - 4); }

std::string configStem(const std::string& configName) {
    const std::string ext = ".upf";
    if (configName.size() >= ext.size() &&
        configName.compare(configName.size() - ext.size(), ext.size(), ext) == 0)
        return configName.substr(0, configName.size() - ext.size());
    return configName;
}

std::string configSharingStem(const std::string& configName) {
    const std::string stem = configStem(configName);
    const std::string other = stem == configName ? configName + ".upf" : stem;
    if (other.empty() || configStem(other) != stem) return std::string();
    struct stat status;
    const std::string path = CONFIG_DIR + other;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string();
    return other;
}

std::string sharedStemMessage(const std::string& configName, const std::string& other) {
    return "Error: \"" + configName +
           "\" would share its caches, \".opt\" files and prints with the existing configuration \"" + other +
           "\" (" + CONFIG_DIR + other + "), whose stem is the same";
}
