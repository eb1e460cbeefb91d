#pragma once
// The carving-and-handles file (".opt"): which voxels are filled and where the
// handles are and how they are scaled, by voxel index and handle index.
//
// Layout, one record per line:
//   "balancing " N           N = voxel count
//   N lines "1" (filled) or "0" (carved), in voxel order
//   "handles " H             H = handle count
//   H lines: the position as a point row (formatPointRow), a blank, the scale
// Numbers use the stream's default format (six significant digits); readers
// accept any white-space layout.
//
// A file is applied whole or not at all: a wrong keyword, a count that differs
// from the session's, a truncated file, a token that is not a flag or a
// finite number, or a handle scale that is not positive is reported with one
// of the fixed messages below and leaves the flags and the handles exactly as
// they were.
//   "I/O error"                            file cannot be opened (read or write)
//   "Error : opt file incorrect"           wrong keyword, truncated or malformed content
//   "Error : number of boxes incorrect"    voxel count differs from the grid's
//   "Error : number of handles incorrect"  handle count differs from the set's
//   "Error : a handle scale is not positive"  a scale of 0 or below (printed once)
// All messages go to standard output, each followed by an end of line.
#include <Eigen/Core>
#include <istream>
#include <string>
#include <vector>

// What an ".opt" file holds.
struct CarvingRecord {
    std::vector<bool> filled;    // one flag per voxel
    Eigen::MatrixXd positions;   // 3 x H
    Eigen::VectorXd scales;      // H
};

// The three coordinates of p as a linear-algebra 1 x 3 row prints by default:
// separated by one blank, each right-aligned in a field as wide as the longer
// text of the second and third coordinates (a longer first one overflows).
// For (0.5, 0.25, 0.125): "  0.5  0.25 0.125". [O(1)]
std::string formatPointRow(const Eigen::Vector3d& p);

// Writes the record to "fileName" in the layout above. The text goes to a
// temporary file beside it that is renamed over "fileName" once complete, so
// a failure never leaves a half-written file in place of an earlier one.
// Prints "I/O error" and returns false when the file cannot be written.
// Precondition: positions has 3 rows and as many columns as scales has entries.
// [O(N + H)]
bool writeCarvingFile(const std::string& fileName, const CarvingRecord& record);

// Reads an ".opt" text from "in" for a session of voxelCount voxels and
// handleCount handles. On success fills "out" (exactly voxelCount flags and
// handleCount handles) and returns true; otherwise prints the messages of the
// faults met and returns false with "out" unchanged. Trailing text after the
// last handle line is ignored. [O(file size)]
bool parseCarvingFile(std::istream& in, int voxelCount, int handleCount, CarvingRecord& out);

// The session's ".opt" writer and reader: the filled flags of
// SessionState::voxelGrid and the handles of SessionState::handles.
// Both require a voxelized session (without one they do nothing and return
// false) whose configuration has a path (hasConfigPath, SessionDriver.h:
// otherwise reported, and nothing is read or written).
// writeOPT writes through writeCarvingFile (replacing any earlier file only
// once the new one is complete). readOPT applies a valid file to the flags and
// the handles and changes nothing otherwise; it neither deforms nor recomputes
// (callers do: deformGrid, deformMesh, updateOuterShell, updateBalancing).
// Both return whether the file was written or applied; the messages are above.
bool writeOPT(const std::string& fileName);
bool readOPT(const std::string& fileName);
