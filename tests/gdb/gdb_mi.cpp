#include "gdb/gdb_mi.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <vector>

extern char** environ;

namespace test {

namespace {

constexpr double kAnswerSeconds = 20;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MiGdb::MiGdb(GdbRig& rig, const std::string& elf) : rig_(rig) {
    std::vector<std::string> args = {"gdb-multiarch", "--interpreter=mi2", "-q", "-nx", elf};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    if (posix_spawnp(&pid_, "gdb-multiarch", &fa, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start gdb-multiarch";
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    wait_for(R"(\(gdb\) ?\n)");
}

MiGdb::~MiGdb() {
    if (in_ >= 0) ::close(in_);  // end of input: GDB quits
    if (pid_ > 0) {
        const double end = now_seconds() + 5;
        int st = 0;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (now_seconds() > end) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                break;
            }
            pump(5);
        }
    }
    if (out_ >= 0) ::close(out_);
}

void MiGdb::pump(int wait_ms) {
    sim::RunOutcome o;
    rig_.server().turn(0.002, wait_ms, &o);
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) text_.append(buf, static_cast<size_t>(n));
}

void MiGdb::turn_for(double seconds) {
    for (const double end = now_seconds() + seconds; now_seconds() < end;) pump(2);
}

std::string MiGdb::wait_for(const std::string& until) {
    const std::regex re(until);
    std::smatch m;
    for (const double end = now_seconds() + kAnswerSeconds;;) {
        if (std::regex_search(text_, m, re)) {
            const size_t upto = static_cast<size_t>(m.position(0) + m.length(0));
            std::string got = text_.substr(0, upto);
            text_.erase(0, upto);
            return got;
        }
        if (now_seconds() > end) {
            ADD_FAILURE() << "no answer matching " << until << "; GDB printed:\n" << text_;
            std::string got;
            got.swap(text_);
            return got;
        }
        pump(2);
    }
}

std::string MiGdb::command(const std::string& command, const std::string& until) {
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ADD_FAILURE() << "write failed";
    return wait_for(until);
}

}  // namespace test
