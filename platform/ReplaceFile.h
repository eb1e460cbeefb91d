#pragma once
// Replacing a file whole, or not at all. Every writer that replaces a file the
// user keeps (configuration, caches, ".opt" files, prints) goes through here:
//   [X] the new text goes into a temporary created exclusively (O_EXCL) in the
//       target's folder, so it can never be an existing file
//   [X] the temporary's name never contains ".upf" (it never shows in the
//       configuration list) and does not end like any file the system reads
//   [X] renamed over the target only once completely written, flushed and
//       closed; on any failure it is removed and the target keeps its bytes
//   [X] the new file gets the mode of a newly created file (0666 less the umask)
//   [ ] no fsync: a power loss right after the rename may still lose the text
#include <functional>
#include <ostream>
#include <string>

namespace upf_platform {

enum class ReplaceResult {
    REPLACED,       // the target now holds the new text
    CANNOT_CREATE,  // no temporary could be created in the target's folder
    CANNOT_WRITE,   // a write, the flush, the close or the rename failed
};

// Replaces the file at "path" with what "write" puts into the stream it is
// given (a stream with the default format settings and the global locale, as
// a fresh std::ofstream has). The target is untouched unless REPLACED is
// returned; no temporary is left behind either way, also when "write" throws
// (the exception goes on to the caller). Prints nothing: the callers report
// in their own words. [one pass over the text, 64 KiB buffer]
ReplaceResult replaceFile(const std::string& path, const std::function<void(std::ostream&)>& write);
// The same for a text already built.
ReplaceResult replaceFile(const std::string& path, const std::string& text);

namespace detail {
// The temporary's name for the target "path" before its random suffix: the
// target's folder, then its file name (at most 64 characters of it) with every
// '.' turned into '_', then ".saving-" ("data/configs/keep.upf" gives
// "data/configs/keep_upf.saving-").
std::string temporaryPrefix(const std::string& path);
}  // namespace detail

}  // namespace upf_platform
