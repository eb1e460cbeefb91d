#pragma once
// A full disk, simulated: a body of code run in a child process whose files
// cannot grow beyond a limit (RLIMIT_FSIZE). SIGXFSZ is ignored there, so a
// write past the limit fails with EFBIG, as on a full disk, instead of ending
// the process. The parent's files and limits are untouched.
#include <cstddef>
#include <functional>
#include <string>

struct LimitedRun {
    // The body's result: 0 when it returned true, 1 when false; -1 when the
    // child could not be started or did not end normally (see "output").
    int status = -1;
    // What the child printed on standard output and error, in order.
    std::string output;
};

// Runs "body" in a forked child with every file it writes limited to "bytes".
// The child ends without running destructors or exit handlers, so the test's
// temporary folders stay with the parent.
LimitedRun runWithFileSizeLimit(std::size_t bytes, const std::function<bool()>& body);
