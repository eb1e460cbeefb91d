// The four buttons of the bar "Uprightify" and the file names they use.
//
//   1. name helpers: the chosen configuration and mesh, ".opt" and print names
//   2. Open/Create, Voxelize, Save, Reset
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "Caches.h"
#include "Carving.h"
#include "CarvingFile.h"
#include "DeformableMesh.h"
#include "EmbreeIntersector.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "PrintableSurfaces.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "UPFPlugin.h"

namespace {

const char* const CONFIG_DIR = "data/configs/";
const char* const MESH_DIR = "data/meshes/";
const char* const PRINT_DIR = "data/prints/";

// The open configuration's stem (bunny for data/configs/bunny.upf). The
// configuration's path always lies directly in data/configs/ (the name was
// checked when it was set), so only the part after the last separator counts.
std::string openConfigStem() {
    const std::string& path = SessionState::config->configPath;
    const std::string::size_type slash = path.find_last_of('/');
    return configStem(slash == std::string::npos ? path : path.substr(slash + 1));
}

// "<stem>_<resolution>_<index>", shared by the three files of one "Save".
std::string runName(int32_t index) {
    return openConfigStem() + "_" + intToString(SessionState::config->voxelResolution) + "_" +
           intToString(index);
}

void reportRefusedName(const std::string& name, const char* consequence) {
    std::cout << ModelConfig::invalidConfigNameMessage(name) << "; " << consequence << std::endl;
}

// A configuration file about to be made (a new name) whose stem another
// configuration already has would share that one's caches, ".opt" files and
// prints, and read its caches as its own: refused, with the other file named.
bool refusedForSharedStem(const std::string& name, const char* consequence) {
    const std::string other = configSharingStem(name);
    if (other.empty()) return false;
    std::cout << sharedStemMessage(name, other) << "; " << consequence << std::endl;
    return true;
}

// A Save may replace only the open configuration's own file. Any other entry
// of that name in data/configs/ (another configuration, a cache, an ".opt"
// file) would be lost, and caches named after the new name would then be
// read for this mesh: refused, with the file named.
bool refusedForOtherFile(const std::string& name) {
    const std::string path = CONFIG_DIR + name;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return false;
    const ModelConfig& open = *SessionState::config;
    if (path == open.configPath && open.ownsConfigFile) return false;
    std::cout << "Error: \"" << name << "\" exists (" << path
              << ") and is not the open configuration; open it to change it; nothing saved" << std::endl;
    return true;
}

}  // namespace

// === Name helpers

std::string selectedConfigName() {
    const UPFPlugin& plugin = pluginInstance;
    if (plugin.cfgFileIndex == 0) return plugin.cfgNewFile;
    const std::size_t k = static_cast<std::size_t>(plugin.cfgFileIndex);
    if (plugin.cfgFileIndex < 0 || k > plugin.configNames.size()) return std::string();
    return plugin.configNames[k - 1];
}

std::string selectedMeshName() {
    const UPFPlugin& plugin = pluginInstance;
    if (plugin.meshFileIndex < 0 || static_cast<std::size_t>(plugin.meshFileIndex) >= plugin.meshNames.size())
        return std::string();
    return plugin.meshNames[static_cast<std::size_t>(plugin.meshFileIndex)];
}

std::string meshFilePath() {
    return MESH_DIR + SessionState::config->meshFileName;
}

std::string optFileName(int32_t index) {
    return CONFIG_DIR + runName(index) + ".opt";
}

std::string outerSTLFileName(int32_t index) {
    return PRINT_DIR + runName(index) + "_outer.stl";
}

std::string innerSTLFileName(int32_t index) {
    return PRINT_DIR + runName(index) + "_inner.stl";
}

// === Buttons

void openCfgCB(void* clientData) {
    const std::string configName = selectedConfigName();
    // A refused name never becomes a path; the open document stays as it is.
    if (!ModelConfig::isValidConfigName(configName)) {
        reportRefusedName(configName, "nothing opened");
        return;
    }
    const bool isNew = !isFileReadable(CONFIG_DIR + configName);
    if (isNew && refusedForSharedStem(configName, "nothing opened")) return;
    const std::string meshName = selectedMeshName();
    if (isNew && meshName.empty()) {
        std::cout << "Error: no mesh in data/meshes/ to start the configuration \"" << configName
                  << "\" with; nothing opened" << std::endl;
        return;
    }

    resetUI();
    SessionState::config = new ModelConfig(configName, meshName);
    // A mesh name the configuration refused is empty: nothing to read.
    if (!SessionState::config->meshFileName.empty()) SessionState::mesh = new DeformableMesh(meshFilePath());
    if (!SessionState::mesh || SessionState::mesh->isEmpty()) {
        // Nothing to show, fit or balance: back to no document.
        std::cout << "Error: the mesh \"" << meshFilePath() << "\" of \"" << configName
                  << "\" cannot be read; nothing opened" << std::endl;
        clearObject();
        return;
    }
    SessionState::intersector = new EmbreeIntersector(SessionState::mesh->F, SessionState::mesh->V);
    onObjectLoaded();
}

void voxelizeCB(void* clientData) {
    if (!SessionState::config || SessionState::voxelGrid) return;
    if (prepareObject()) {
        onVoxelized();
        return;
    }
    // A refused preparation leaves the session opened and prints why; the
    // panels stay as they are. It may have failed after the GPU voxelization
    // had switched the shared voxelizer to the grid's resolution, which the
    // crystal view would keep until the next resize.
    resetPreview();
}

void saveCfgCB(void* clientData) {
    if (!SessionState::config) return;

    const std::string configName = selectedConfigName();
    if (!ModelConfig::isValidConfigName(configName)) {
        reportRefusedName(configName, "nothing saved");
        return;
    }
    // Saving again under its own name always works. Any other existing file
    // is refused; a name without a file makes a configuration file, refused
    // as well when it would share its stem with another configuration.
    if (refusedForOtherFile(configName)) return;
    if (!isFileReadable(CONFIG_DIR + configName) && refusedForSharedStem(configName, "nothing saved")) return;
    SessionState::config->save(configName);

    if (SessionState::voxelGrid) {
        // A weight cache is read back only on the grid numbered by its voxel
        // cache: the pair is written whenever either is missing (a weight
        // cache left alone by an earlier failed save gets its voxel cache).
        const std::string voxName = voxFileName(), bbwName = bbwFileName();
        if (!isFileReadable(voxName) || !isFileReadable(bbwName))
            writeVoxAndBBW(voxName, bbwName, SessionState::handles->handleCount);
    }
    if (!SessionState::balancer) return;

    // First index none of whose three files exists, so that no earlier ".opt"
    // or print is overwritten even when one of them was deleted.
    int32_t k = 0;
    while (isFileReadable(optFileName(k)) || isFileReadable(outerSTLFileName(k)) ||
           isFileReadable(innerSTLFileName(k)))
        ++k;
    writeOPT(optFileName(k));
    exportOuterSTL(outerSTLFileName(k), *SessionState::config);
    exportInnerSTL(innerSTLFileName(k));
}

void resetCB(void* clientData) {
    if (!SessionState::voxelGrid) return;
    SessionState::handles->reset();
    refreshDeformation();
    if (SessionState::balancer) updateBalancing();
}
