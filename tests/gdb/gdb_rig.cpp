#include "gdb/gdb_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "support/firmware.h"

extern char** environ;

namespace test {

namespace {

constexpr double kSessionLimitSeconds = 60;
constexpr double kSliceSeconds = 0.002;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

GdbRig::GdbRig(const std::string& image) : image_(image_path(image)) {
    sim::BoardOptions o;
    o.record_bus = false;
    board_ = make_board(o, image);
    board_->uart(0).on_transmit = [this](const sim::MfsUart::TxFrame& f) {
        if (f.on_pin) serial_.push_back(static_cast<char>(f.data));
    };
    server_ = std::make_unique<sim::gdb::GdbServer>(*board_);
    std::string error;
    if (!server_->listen("127.0.0.1", 0, &error)) ADD_FAILURE() << error;
}

void GdbRig::turn_for(double seconds) {
    const double end = now_seconds() + seconds;
    sim::RunOutcome o;
    while (now_seconds() < end && !server_->kill_requested() && !server_->detach_ended())
        server_->turn(kSliceSeconds, 5, &o);
}

std::string GdbRig::run_gdb(const std::vector<std::string>& commands, const std::string& elf,
                            const std::function<bool()>& interrupt_when) {
    std::vector<std::string> args = {"gdb-multiarch", "-q", "-batch", "-nx",
                                     "-ex", "set pagination off",
                                     "-ex", "set confirm off",
                                     "-ex", connect + " 127.0.0.1:" + std::to_string(server_->port())};
    for (const std::string& c : commands) {
        args.push_back("-ex");
        args.push_back(c);
    }
    args.push_back(elf.empty() ? image_ : image_path(elf));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "gdb-multiarch", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "cannot start gdb-multiarch";
        return "";
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);

    std::string text;
    const double deadline = now_seconds() + kSessionLimitSeconds;
    bool open = true;
    bool interrupted = false;  // a SIGINT sent in this run of the board
    for (;;) {
        sim::RunOutcome o;
        const bool was_running = !server_->halted() && server_->has_client();
        // Once GDB has its SIGINT the board waits for the interrupt to
        // arrive, so that it stops where the test asked for it, however
        // long GDB takes to pass it on.
        if (interrupted && was_running)
            server_->poll(5);
        else
            server_->turn(kSliceSeconds, 5, &o);
        if (server_->halted()) interrupted = false;
        if (was_running && interrupt_when && !interrupted && !server_->halted() && interrupt_when()) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        char buf[4096];
        for (ssize_t n; open && (n = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (n < 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (now_seconds() > deadline) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "gdb-multiarch did not finish within " << kSessionLimitSeconds << " s";
            break;
        }
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    return text;
}

bool matches_in_order(const std::string& text, const std::vector<std::string>& patterns, std::string* missing) {
    auto from = text.cbegin();
    for (const std::string& p : patterns) {
        std::smatch m;
        if (!std::regex_search(from, text.cend(), m, std::regex(p))) {
            *missing = p;
            return false;
        }
        from = m[0].second;
    }
    return true;
}

}  // namespace test
