/*
 * Moves console bytes over plain file descriptors. write_all repeats partial writes until
 * everything is out or a failure is known, while KeyQueue::read_from asks poll before each read,
 * so that looking for keys does not hold the caller up.
 */
#include "app/console_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sim {

WriteResult write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno == EPIPE ? WriteResult::Closed : WriteResult::Failed;
        // No progress and no errno: EIO gives the caller a reason to print, and returning avoids
        // looping here for good.
        if (w == 0) {
            errno = EIO;
            return WriteResult::Failed;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return WriteResult::Ok;
}

bool is_pipe(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool reader_gone(int fd) {
    // No events are asked for, because poll reports POLLERR regardless.
    pollfd p{fd, 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLERR);
}

void KeyQueue::read_from(int fd) {
    if (terminal_ < 0) terminal_ = isatty(fd);
    while (!eof_ && (room() > 0 || terminal_)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        char b[4096];
        // A pipe is asked for no more than fits. With room for 4 keys, a terminal that delivers 10
        // has 4 kept and 6 counted as dropped.
        const size_t want = terminal_ ? sizeof b : std::min(sizeof b, room());
        const ssize_t r = ::read(fd, b, want);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {  // end of file, or an input that fails: no more keys
            eof_ = true;
            return;
        }
        const size_t keep = std::min(static_cast<size_t>(r), room());
        keys_.insert(keys_.end(), b, b + keep);
        dropped_ += static_cast<size_t>(r) - keep;
    }
}

}  // namespace sim
