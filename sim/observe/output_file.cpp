/*
 * Wraps a stdio file so that the first write or close failure sticks and later writes are skipped.
 * A failed open() reports through the caller's string instead and leaves the kept error empty.
 */
#include "observe/output_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace sim {

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const std::string& path, std::string* error) {
    path_ = path;
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::check(bool failed) {
    // Callers clear errno first, so 0 here means the call gave no reason, and EIO stands in.
    if (failed && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno ? errno : EIO);
}

void OutputFile::printf(const char* fmt, ...) {
    if (!f_ || !ok()) return;
    va_list ap;
    va_start(ap, fmt);
    errno = 0;
    const int n = std::vfprintf(f_, fmt, ap);
    va_end(ap);
    check(n < 0 || std::ferror(f_));
}

void OutputFile::write(const std::string& text) {
    if (!f_ || !ok()) return;
    errno = 0;
    check(std::fwrite(text.data(), 1, text.size(), f_) != text.size());
}

bool OutputFile::close() {
    if (!f_) return ok();
    errno = 0;
    const bool flushed = ok() && std::fflush(f_) == 0;
    if (ok()) check(!flushed);
    errno = 0;
    // The handle is released even after a failed write; clearing it lets the destructor call
    // close() again without harm.
    const bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    check(!closed);
    return ok();
}

}  // namespace sim
