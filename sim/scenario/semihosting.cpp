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

uint32_t Semihosting::word(uint32_t addr) {
    uint32_t v = 0;
    if (!board_.engine().read_memory(addr, &v, 4)) throw std::out_of_range("parameter block outside memory");
    return v;
}

std::string Semihosting::bytes(uint32_t addr, uint32_t n) {
    std::string s(n, '\0');
    if (n && !board_.engine().read_memory(addr, &s[0], n)) throw std::out_of_range("buffer outside memory");
    return s;
}

uint32_t Semihosting::refuse(uint32_t op, const char* name, int err, bool files) {
    errno_ = err;
    if (reported_.insert(op).second && host_.report) {
        char what[64], b[160];
        if (name) std::snprintf(what, sizeof what, "%s (0x%02X)", name, op);
        else std::snprintf(what, sizeof what, "operation 0x%02X", op);
        std::snprintf(b, sizeof b,
                      files ? "semihosting %s refused: the firmware has no access to the host's files"
                            : "semihosting %s is not supported here; it returns -1",
                      what);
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
                const std::string name = bytes(word(arg), word(arg + 8));
                const uint32_t mode = word(arg + 4);
                if (name == ":semihosting-features" && mode < 2) {
                    features_pos_ = 0;
                    return kFeatures;
                }
                if (name != ":tt") return refuse(op, "SYS_OPEN", kEacces, true);
                return mode < 4 ? kStdin : mode < 8 ? kStdout : kStderr;
            }
            case SYS_CLOSE: {
                const uint32_t h = word(arg);
                if (h <= kFeatures) return 0;
                errno_ = kEbadf;
                return kFail;
            }
            case SYS_ISTTY: {
                const uint32_t h = word(arg);
                if (h <= kStderr) return 1;
                errno_ = kEbadf;
                return 0;
            }
            case SYS_WRITEC:
                if (host_.write) host_.write(kStdout, bytes(arg, 1));
                return 0;
            case SYS_WRITE0: {
                std::string s;
                for (uint32_t a = arg; s.size() < kMaxString; ++a) {
                    const char c = bytes(a, 1)[0];
                    if (!c) break;
                    s.push_back(c);
                }
                if (host_.write) host_.write(kStdout, s);
                return 0;
            }
            case SYS_WRITE: {
                // {handle, buffer, length}; the result is the count not written.
                const uint32_t h = word(arg), len = word(arg + 8);
                if (h != kStdout && h != kStderr) {
                    errno_ = kEbadf;
                    return len;
                }
                const std::string s = bytes(word(arg + 4), len);
                if (host_.write) host_.write(static_cast<int>(h), s);
                return 0;
            }
            case SYS_READ: {
                // {handle, buffer, length}: reads a line at most; the result
                // is the count of bytes not filled.
                const uint32_t h = word(arg), buf = word(arg + 4), len = word(arg + 8);
                if (h == kFeatures) {
                    uint32_t n = 0;
                    for (; n < len && features_pos_ < sizeof kFeatureBytes; ++n, ++features_pos_)
                        if (!board_.engine().write_memory(buf + n, &kFeatureBytes[features_pos_], 1))
                            throw std::out_of_range("buffer outside RAM");
                    return len - n;
                }
                if (h != kStdin) {
                    errno_ = kEbadf;
                    return kFail;
                }
                uint32_t n = 0;
                while (n < len) {
                    const int c = host_.read_char ? host_.read_char() : -1;
                    if (c < 0) break;
                    const uint8_t b = static_cast<uint8_t>(c);
                    if (!board_.engine().write_memory(buf + n, &b, 1)) throw std::out_of_range("buffer outside RAM");
                    ++n;
                    if (b == '\n') break;
                }
                return len - n;
            }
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
                if (!board_.engine().write_memory(arg, parts, sizeof parts)) throw std::out_of_range("block outside RAM");
                return 0;
            }
            case SYS_TICKFREQ: return static_cast<uint32_t>(kTicksPerSecond);
            case SYS_ERRNO: return static_cast<uint32_t>(errno_);
            case SYS_EXIT:
                // On a 32-bit core r1 holds the reason itself.
                exit_with(arg, 0, false);
                return 0;
            case SYS_EXIT_EXTENDED:
                exit_with(word(arg), word(arg + 4), true);
                return 0;
            case SYS_SEEK:
                if (word(arg) == kFeatures) {
                    features_pos_ = std::min<uint32_t>(word(arg + 4), sizeof kFeatureBytes);
                    return 0;
                }
                return refuse(op, "SYS_SEEK", kEacces, true);
            case SYS_FLEN:
                if (word(arg) == kFeatures) return sizeof kFeatureBytes;
                if (word(arg) <= kStderr) {
                    errno_ = kEbadf;  // the console has no length
                    return kFail;
                }
                return refuse(op, "SYS_FLEN", kEacces, true);
            case SYS_TMPNAM: return refuse(op, "SYS_TMPNAM", kEacces, true);
            case SYS_REMOVE: return refuse(op, "SYS_REMOVE", kEacces, true);
            case SYS_RENAME: return refuse(op, "SYS_RENAME", kEacces, true);
            case SYS_SYSTEM: return refuse(op, "SYS_SYSTEM", kEacces, true);
            case SYS_ISERROR: return refuse(op, "SYS_ISERROR", kEnosys, false);
            case SYS_GET_CMDLINE: return refuse(op, "SYS_GET_CMDLINE", kEnosys, false);
            case SYS_HEAPINFO: return refuse(op, "SYS_HEAPINFO", kEnosys, false);
            default: return refuse(op, nullptr, kEnosys, false);
        }
    } catch (const std::out_of_range&) {
        errno_ = kEfault;
        return kFail;
    }
}

}  // namespace sim
