#include "CarvingFile.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "HandleSet.h"
#include "Optimizer.h"
#include "ReplaceFile.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {

const char* IO_ERROR = "I/O error";
const char* FILE_INCORRECT = "Error : opt file incorrect";
const char* BOXES_INCORRECT = "Error : number of boxes incorrect";
const char* HANDLES_INCORRECT = "Error : number of handles incorrect";
const char* SCALE_INCORRECT = "Error : a handle scale is not positive";

void report(const char* message) { std::cout << message << std::endl; }

std::string defaultFormat(double value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

// Reads a count; a token that is not an integer counts as malformed.
bool readCount(std::istream& in, long long& count) { return static_cast<bool>(in >> count); }

}  // namespace

std::string formatPointRow(const Eigen::Vector3d& p) {
    const std::string x = defaultFormat(p.x()), y = defaultFormat(p.y()), z = defaultFormat(p.z());
    const std::size_t width = std::max(y.size(), z.size());
    auto pad = [width](const std::string& t) {
        return t.size() >= width ? t : std::string(width - t.size(), ' ') + t;
    };
    return pad(x) + " " + pad(y) + " " + pad(z);
}

bool writeCarvingFile(const std::string& fileName, const CarvingRecord& record) {
    // The earlier file stays intact until the new one is complete.
    const upf_platform::ReplaceResult result = upf_platform::replaceFile(fileName, [&](std::ostream& out) {
        out << "balancing " << record.filled.size() << std::endl;
        for (bool f : record.filled) out << (f ? "1" : "0") << '\n';
        const Eigen::Index H = record.scales.size();
        out << "handles " << H << std::endl;
        for (Eigen::Index j = 0; j < H; ++j)
            out << formatPointRow(record.positions.col(j)) << " " << record.scales(j) << '\n';
    });
    if (result != upf_platform::ReplaceResult::REPLACED) {
        report(IO_ERROR);
        return false;
    }
    return true;
}

bool parseCarvingFile(std::istream& in, int voxelCount, int handleCount, CarvingRecord& out) {
    // The whole text is checked before anything is applied; the messages
    // follow the order of the sections, as a reader that applied them would
    // print them.
    bool valid = true;
    std::vector<bool> filled;
    std::string word;

    if (!(in >> word) || word != "balancing") {
        report(FILE_INCORRECT);
        valid = false;
    } else {
        long long n = 0;
        if (!readCount(in, n)) {
            report(FILE_INCORRECT);
            return false;
        }
        if (n != voxelCount) {
            report(BOXES_INCORRECT);
            valid = false;
        } else {
            filled.resize(static_cast<std::size_t>(voxelCount));
        }
        // The flags of a mismatching file are still read through, so that the
        // handle section gets checked too; none of them is stored.
        for (long long i = 0; i < n; ++i) {
            std::string flag;
            if (!(in >> flag) || (flag != "0" && flag != "1")) {
                report(FILE_INCORRECT);
                return false;
            }
            if (valid) filled[static_cast<std::size_t>(i)] = (flag == "1");
        }
    }

    // After a wrong first keyword no count or flags are read: the next word
    // must open the handle section.
    word.clear();
    in >> word;
    if (word != "handles") {
        report(FILE_INCORRECT);
        return false;
    }

    long long k = 0;
    if (!readCount(in, k)) {
        report(FILE_INCORRECT);
        return false;
    }
    if (k != handleCount) {
        report(HANDLES_INCORRECT);
        valid = false;
    }
    Eigen::MatrixXd positions = Eigen::MatrixXd::Zero(3, valid ? handleCount : 0);
    Eigen::VectorXd scales = Eigen::VectorXd::Zero(valid ? handleCount : 0);
    bool scalesPositive = true;
    for (long long j = 0; j < k; ++j) {
        double x, y, z, s;
        if (!(in >> x >> y >> z >> s) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) ||
            !std::isfinite(s)) {
            report(FILE_INCORRECT);
            return false;
        }
        // A scale of zero or below collapses the model onto the handle centres.
        if (!(s > 0.0) && scalesPositive) {
            report(SCALE_INCORRECT);
            scalesPositive = false;
            valid = false;
        }
        if (valid) {
            positions.col(j) = Eigen::Vector3d(x, y, z);
            scales(j) = s;
        }
    }
    if (!valid) return false;

    out.filled = std::move(filled);
    out.positions = std::move(positions);
    out.scales = std::move(scales);
    return true;
}

bool writeOPT(const std::string& fileName) {
    if (!SessionState::voxelGrid || !SessionState::handles) return false;
    if (!hasConfigPath(SessionState::config, "no carving file is written")) return false;
    CarvingRecord record;
    record.filled = SessionState::voxelGrid->filled;
    Eigen::Matrix<double, 3, Eigen::Dynamic> positions;
    saveHandles(*SessionState::handles, positions, record.scales);
    record.positions = positions;
    return writeCarvingFile(fileName, record);
}

bool readOPT(const std::string& fileName) {
    if (!SessionState::voxelGrid || !SessionState::handles) return false;
    if (!hasConfigPath(SessionState::config, "no carving file is read")) return false;
    std::ifstream in(fileName);
    if (!in) {
        report(IO_ERROR);
        return false;
    }
    VoxelGrid& grid = *SessionState::voxelGrid;
    HandleSet& handles = *SessionState::handles;
    CarvingRecord record;
    if (!parseCarvingFile(in, grid.voxelCount, handles.handleCount, record)) return false;
    grid.filled = std::move(record.filled);
    restoreHandles(handles, record.positions, record.scales);
    return true;
}
