#include "ReplaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <streambuf>
#include <vector>

namespace upf_platform {

namespace {

// === Output to a file descriptor

// A put area flushed with write(2); the first failure (a full disk, a file
// size limit) is kept and makes the stream bad, so the rest of the text is
// not even formatted.
class DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(64 * 1024) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    bool failed() const { return failed_; }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        if (failed_) return false;
        const char* p = pbase();
        while (p < pptr()) {
            const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                return false;
            }
            p += n;
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }

    int fd_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

// === The temporary

// Six characters of [0-9A-Za-z], different in every call of the process and
// across processes started at the same moment.
std::string randomSuffix() {
    static std::atomic<unsigned long long> calls{0};
    thread_local std::mt19937_64 generator = [] {
        std::seed_seq seed{static_cast<unsigned long long>(
                               std::chrono::high_resolution_clock::now().time_since_epoch().count()),
                           static_cast<unsigned long long>(::getpid()), calls.fetch_add(1)};
        return std::mt19937_64(seed);
    }();
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string suffix(6, '0');
    for (char& c : suffix) c = alphabet[generator() % 62];
    return suffix;
}

// A new file that did not exist before (O_EXCL), its descriptor and name; -1
// when none could be made.
int createTemporary(const std::string& path, std::string& name) {
    const std::string prefix = detail::temporaryPrefix(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + randomSuffix();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
}

// Removes the temporary unless the rename took it.
struct TemporaryGuard {
    const std::string& name;
    int fd;
    bool renamed = false;
    ~TemporaryGuard() {
        if (fd >= 0) ::close(fd);
        if (!renamed) ::unlink(name.c_str());
    }
};

}  // namespace

namespace detail {

std::string temporaryPrefix(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // A short part of the name tells whose temporary it is; the dots go, so
    // that no ".upf" or other extension can show in it, and the length stays
    // far below the longest file name.
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > 64) base.resize(64);
    for (char& c : base)
        if (c == '.') c = '_';
    return folder + base + ".saving-";
}

}  // namespace detail

// === Replacing

ReplaceResult replaceFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
    std::string temporary;
    const int fd = createTemporary(path, temporary);
    if (fd < 0) return ReplaceResult::CANNOT_CREATE;
    TemporaryGuard guard{temporary, fd};

    bool written;
    {
        DescriptorBuffer buffer(fd);
        std::ostream out(&buffer);
        write(out);
        out.flush();
        written = out.good() && !buffer.failed();
    }
    const int closed = ::close(fd);
    guard.fd = -1;
    if (!written || closed != 0) return ReplaceResult::CANNOT_WRITE;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return ReplaceResult::CANNOT_WRITE;
    guard.renamed = true;
    return ReplaceResult::REPLACED;
}

ReplaceResult replaceFile(const std::string& path, const std::string& text) {
    return replaceFile(
        path, [&](std::ostream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); });
}

}  // namespace upf_platform
