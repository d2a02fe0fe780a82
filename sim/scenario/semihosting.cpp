#include "scenario/semihosting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint8_t kSemihostingBkpt = 0xAB;

// Operation numbers of the semihosting interface.
enum : uint32_t {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITEC = 0x03,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_READC = 0x07,
    SYS_ISERROR = 0x08,
    SYS_ISTTY = 0x09,
    SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C,
    SYS_TMPNAM = 0x0D,
    SYS_REMOVE = 0x0E,
    SYS_RENAME = 0x0F,
    SYS_CLOCK = 0x10,
    SYS_TIME = 0x11,
    SYS_SYSTEM = 0x12,
    SYS_ERRNO = 0x13,
    SYS_GET_CMDLINE = 0x15,
    SYS_HEAPINFO = 0x16,
    SYS_EXIT = 0x18,
    SYS_EXIT_EXTENDED = 0x20,
    SYS_ELAPSED = 0x30,
    SYS_TICKFREQ = 0x31,
};

// Errno values as the semihosting interface reports them (those of newlib).
constexpr int kEbadf = 9, kEacces = 13, kEfault = 14, kEnosys = 88;

// Handles of the console that ":tt" opens: 0 input, 1 output, 2 errors;
// 3 the ":semihosting-features" file.
constexpr uint32_t kStdin = 0, kStdout = 1, kStderr = 2, kFeatures = 3;

// What ":semihosting-features" holds: its magic and one byte of feature
// bits, SH_EXT_EXIT_EXTENDED (SYS_EXIT_EXTENDED is served, so the C
// library's exit() passes its status) and SH_EXT_STDOUT_STDERR (":tt"
// opened for appending is stderr).
const char kFeatureBytes[] = {'S', 'H', 'F', 'B', 0x03};
constexpr uint32_t kFail = 0xFFFFFFFFu;

// SYS_ELAPSED counts nanoseconds of simulated time.
constexpr double kTicksPerSecond = 1e9;

// Longest string SYS_WRITE0 follows before it gives up on a missing NUL.
constexpr uint32_t kMaxString = 64 * 1024;
// SYS_WRITE passes the firmware's buffer on in pieces of at most this size,
// so the host holds no more than this of it at a time.
constexpr uint32_t kChunk = 4096;
// Marks a bad-buffer report in reported_ (operation numbers fit in 8 bits).
constexpr uint32_t kFaultReported = 0x100;

const char* op_name(uint32_t op) {
    switch (op) {
        case SYS_OPEN: return "SYS_OPEN";
        case SYS_CLOSE: return "SYS_CLOSE";
        case SYS_WRITEC: return "SYS_WRITEC";
        case SYS_WRITE0: return "SYS_WRITE0";
        case SYS_WRITE: return "SYS_WRITE";
        case SYS_READ: return "SYS_READ";
        case SYS_READC: return "SYS_READC";
        case SYS_ISERROR: return "SYS_ISERROR";
        case SYS_ISTTY: return "SYS_ISTTY";
        case SYS_SEEK: return "SYS_SEEK";
        case SYS_FLEN: return "SYS_FLEN";
        case SYS_TMPNAM: return "SYS_TMPNAM";
        case SYS_REMOVE: return "SYS_REMOVE";
        case SYS_RENAME: return "SYS_RENAME";
        case SYS_CLOCK: return "SYS_CLOCK";
        case SYS_TIME: return "SYS_TIME";
        case SYS_SYSTEM: return "SYS_SYSTEM";
        case SYS_ERRNO: return "SYS_ERRNO";
        case SYS_GET_CMDLINE: return "SYS_GET_CMDLINE";
        case SYS_HEAPINFO: return "SYS_HEAPINFO";
        case SYS_EXIT: return "SYS_EXIT";
        case SYS_EXIT_EXTENDED: return "SYS_EXIT_EXTENDED";
        case SYS_ELAPSED: return "SYS_ELAPSED";
        case SYS_TICKFREQ: return "SYS_TICKFREQ";
    }
    return nullptr;
}

// "SYS_WRITE (0x05)", or "operation 0x99" for one without a name.
std::string op_label(uint32_t op) {
    char b[48];
    if (const char* name = op_name(op)) std::snprintf(b, sizeof b, "%s (0x%02X)", name, op);
    else std::snprintf(b, sizeof b, "operation 0x%02X", op);
    return b;
}

const char* reason_name(uint32_t reason) {
    switch (reason) {
        case 0x20000: return "ADP_Stopped_BranchThroughZero";
        case 0x20001: return "ADP_Stopped_UndefinedInstr";
        case 0x20002: return "ADP_Stopped_SoftwareInterrupt";
        case 0x20003: return "ADP_Stopped_PrefetchAbort";
        case 0x20004: return "ADP_Stopped_DataAbort";
        case 0x20005: return "ADP_Stopped_AddressException";
        case 0x20006: return "ADP_Stopped_IRQ";
        case 0x20007: return "ADP_Stopped_FIQ";
        case 0x20020: return "ADP_Stopped_BreakPoint";
        case 0x20021: return "ADP_Stopped_WatchPoint";
        case 0x20022: return "ADP_Stopped_StepComplete";
        case 0x20023: return "ADP_Stopped_RunTimeErrorUnknown";
        case 0x20024: return "ADP_Stopped_InternalError";
        case 0x20025: return "ADP_Stopped_UserInterruption";
        case 0x20026: return "ADP_Stopped_ApplicationExit";
        case 0x20027: return "ADP_Stopped_StackOverflow";
        case 0x20028: return "ADP_Stopped_DivisionByZero";
        case 0x20029: return "ADP_Stopped_OSSpecific";
    }
    return "an unknown reason";
}

}  // namespace

Semihosting::Semihosting(Board& board, Host host) : board_(board), host_(std::move(host)) {
    start_time_ = static_cast<double>(std::time(nullptr));
    board_.engine().set_bkpt_handler([this](uint8_t imm) { return call(imm); });
}

Semihosting::~Semihosting() { board_.engine().set_bkpt_handler(nullptr); }

bool Semihosting::call(uint8_t imm) {
    if (imm != kSemihostingBkpt) return false;
    Engine& e = board_.engine();
    const uint32_t op = e.reg(Reg::R0);
    const uint32_t result = serve(op, e.reg(Reg::R1));
    if (op != SYS_EXIT && op != SYS_EXIT_EXTENDED) e.set_reg(Reg::R0, result);
    return true;
}

// Every buffer and parameter block the firmware names is checked against the
// board's memory map before anything is read, allocated or written: the call
// acts for the firmware, so it may touch only what a CPU load or store may.
// A refusal is an out_of_range that serve() turns into EFAULT.
void Semihosting::check(uint32_t op, uint32_t addr, uint64_t n, bool write) {
    if (!allowed(op, addr, n, write)) throw std::out_of_range("buffer outside memory");
}

// check() for a call that fails in its own way: false, with errno EFAULT.
bool Semihosting::allowed(uint32_t op, uint32_t addr, uint64_t n, bool write) {
    if (Board::cpu_may_access(addr, n, write)) return true;
    errno_ = kEfault;
    if (reported_.insert(op | kFaultReported).second && host_.report) {
        char b[200];
        std::snprintf(b, sizeof b,
                      "semihosting %s: the firmware passed %llu bytes at 0x%08X, which are not %s; "
                      "the call fails",
                      op_label(op).c_str(), static_cast<unsigned long long>(n), addr,
                      write ? "RAM it may write" : "memory it may read");
        host_.report(b);
    }
    return false;
}

uint32_t Semihosting::word(uint32_t op, uint32_t addr) {
    check(op, addr, 4, false);
    uint32_t v = 0;
    board_.engine().read_memory(addr, &v, 4);
    return v;
}

std::string Semihosting::bytes(uint32_t op, uint32_t addr, uint32_t n) {
    check(op, addr, n, false);
    std::string s(n, '\0');
    if (n) board_.engine().read_memory(addr, &s[0], n);
    return s;
}

void Semihosting::store(uint32_t op, uint32_t addr, const void* data, uint32_t n) {
    check(op, addr, n, true);
    board_.engine().write_memory(addr, data, n);
}

uint32_t Semihosting::refuse(uint32_t op, int err, bool files) {
    errno_ = err;
    if (reported_.insert(op).second && host_.report) {
        char b[160];
        std::snprintf(b, sizeof b,
                      files ? "semihosting %s refused: the firmware has no access to the host's files"
                            : "semihosting %s is not supported here; it returns -1",
                      op_label(op).c_str());
        host_.report(b);
    }
    return kFail;
}

void Semihosting::exit_with(uint32_t reason, uint32_t subcode, bool has_subcode) {
    exited_ = true;
    if (reason == kApplicationExit) {
        // A process exit status is one byte, as the shell sees it.
        exit_status_ = has_subcode ? static_cast<int>(subcode & 0xFF) : 0;
        char b[96];
        std::snprintf(b, sizeof b, "the firmware exited with status %d", exit_status_);
        exit_message_ = b;
    } else {
        exit_status_ = 1;
        char b[160];
        std::snprintf(b, sizeof b, "the firmware stopped with reason 0x%05X (%s)%s", reason, reason_name(reason),
                      has_subcode ? (", subcode " + std::to_string(subcode)).c_str() : "");
        exit_message_ = b;
    }
    board_.request_stop();
}

uint32_t Semihosting::serve(uint32_t op, uint32_t arg) {
    try {
        switch (op) {
            case SYS_OPEN: {
                // {name, mode, length of name}: only the console, never a file.
                const std::string name = bytes(op, word(op, arg), word(op, arg + 8));
                const uint32_t mode = word(op, arg + 4);
                if (name == ":semihosting-features" && mode < 2) {
                    features_pos_ = 0;
                    return kFeatures;
                }
                if (name != ":tt") return refuse(op, kEacces, true);
                return mode < 4 ? kStdin : mode < 8 ? kStdout : kStderr;
            }
            case SYS_CLOSE: {
                const uint32_t h = word(op, arg);
                if (h <= kFeatures) return 0;
                errno_ = kEbadf;
                return kFail;
            }
            case SYS_ISTTY: {
                const uint32_t h = word(op, arg);
                if (h <= kStderr) return 1;
                errno_ = kEbadf;
                return 0;
            }
            case SYS_WRITEC: {
                const std::string c = bytes(op, arg, 1);
                if (host_.write) host_.write(kStdout, c);
                return 0;
            }
            case SYS_WRITE0: {
                // Up to the NUL, which must lie in readable memory: a string
                // that runs off its end is refused and nothing is written.
                std::string s;
                for (uint32_t a = arg; s.size() < kMaxString; ++a) {
                    const char c = bytes(op, a, 1)[0];
                    if (!c) break;
                    s.push_back(c);
                }
                if (host_.write) host_.write(kStdout, s);
                return 0;
            }
            case SYS_WRITE: return write(op, arg);
            case SYS_READ: return read(op, arg);
            case SYS_READC: {
                const int c = host_.read_char ? host_.read_char() : -1;
                return c < 0 ? kFail : static_cast<uint32_t>(c);
            }
            case SYS_CLOCK:
                // Centiseconds since the run started.
                return static_cast<uint32_t>(std::floor(board_.seconds() * 100));
            case SYS_TIME:
                // Host time when the run began, moved on by simulated time.
                return static_cast<uint32_t>(start_time_ + std::floor(board_.seconds()));
            case SYS_ELAPSED: {
                const uint64_t ticks = static_cast<uint64_t>(std::llround(board_.seconds() * kTicksPerSecond));
                const uint32_t parts[2] = {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
                store(op, arg, parts, sizeof parts);
                return 0;
            }
            case SYS_TICKFREQ: return static_cast<uint32_t>(kTicksPerSecond);
            case SYS_ERRNO: return static_cast<uint32_t>(errno_);
            case SYS_EXIT:
                // On a 32-bit core r1 holds the reason itself.
                exit_with(arg, 0, false);
                return 0;
            case SYS_EXIT_EXTENDED:
                exit_with(word(op, arg), word(op, arg + 4), true);
                return 0;
            case SYS_SEEK:
                if (word(op, arg) == kFeatures) {
                    features_pos_ = std::min<uint32_t>(word(op, arg + 4), sizeof kFeatureBytes);
                    return 0;
                }
                return refuse(op, kEacces, true);
            case SYS_FLEN:
                if (word(op, arg) == kFeatures) return sizeof kFeatureBytes;
                if (word(op, arg) <= kStderr) {
                    errno_ = kEbadf;  // the console has no length
                    return kFail;
                }
                return refuse(op, kEacces, true);
            case SYS_TMPNAM:
            case SYS_REMOVE:
            case SYS_RENAME:
            case SYS_SYSTEM: return refuse(op, kEacces, true);
            default: return refuse(op, kEnosys, false);
        }
    } catch (const std::out_of_range&) {
        errno_ = kEfault;
        return kFail;
    }
}

// The parameter block of SYS_READ and SYS_WRITE: {handle, buffer, length}.
Semihosting::Transfer Semihosting::transfer(uint32_t op, uint32_t arg) {
    return {word(op, arg), word(op, arg + 4), word(op, arg + 8)};
}

// {handle, buffer, length}; the result is the count not written: all of it
// when the buffer is not readable memory.
uint32_t Semihosting::write(uint32_t op, uint32_t arg) {
    const auto [h, buf, len] = transfer(op, arg);
    if (h != kStdout && h != kStderr) {
        errno_ = kEbadf;
        return len;
    }
    if (!allowed(op, buf, len, false)) return len;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = std::min(kChunk, len - done);
        const std::string piece = bytes(op, buf + done, n);
        if (host_.write) host_.write(static_cast<int>(h), piece);
        done += n;
    }
    return 0;
}

// {handle, buffer, length}: reads a line at most; the result is the count of
// bytes not filled: all of them, with no input taken, when the buffer is not
// RAM the firmware may write.
uint32_t Semihosting::read(uint32_t op, uint32_t arg) {
    const auto [h, buf, len] = transfer(op, arg);
    if (h != kStdin && h != kFeatures) {
        errno_ = kEbadf;
        return kFail;
    }
    if (!allowed(op, buf, len, true)) return len;
    uint32_t n = 0;
    if (h == kFeatures) {
        for (; n < len && features_pos_ < sizeof kFeatureBytes; ++n, ++features_pos_)
            store(op, buf + n, &kFeatureBytes[features_pos_], 1);
        return len - n;
    }
    while (n < len) {
        const int c = host_.read_char ? host_.read_char() : -1;
        if (c < 0) break;
        const uint8_t b = static_cast<uint8_t>(c);
        store(op, buf + n, &b, 1);
        ++n;
        if (b == '\n') break;
    }
    return len - n;
}

}  // namespace sim
