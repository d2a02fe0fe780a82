/*
 * Runs one workload of an image under QEMU as a child process and returns its checksum and wall
 * time. The job goes in through loader devices that write two words into the guest's RAM; the
 * answer comes back as hexadecimal text over a pipe that collects the child's output. A result
 * counts only if QEMU exits with status 0.
 */
#include "bench/qemu_peer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace bench {

namespace {

constexpr const char* kQemu = "qemu-system-arm";
// The workload number lies here and its argument 4 bytes on, at 0x20003FFC.
constexpr uint32_t kJobAddress = 0x20003FF8;  // see example/bench/qemu.ld

// Numbers go out in decimal: 0x20003FF8 becomes 536887288. The length of 4 makes QEMU write a
// whole 32-bit word.
std::string loader(uint32_t addr, uint32_t value) {
    return "loader,addr=" + std::to_string(addr) + ",data=" + std::to_string(value) + ",data-len=4";
}

}  // namespace

QemuRun run_qemu(const std::string& image, Workload w, uint32_t arg) {
    QemuRun r;
    const std::vector<std::string> args = {
        kQemu, "-M", "microbit", "-display", "none", "-monitor", "none", "-serial", "none",
        "-semihosting-config", "enable=on,target=native", "-kernel", image,
        "-device", loader(kJobAddress, static_cast<uint32_t>(w)),
        "-device", loader(kJobAddress + 4, arg)};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        r.error = "pipe failed";
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Semihosting output comes on QEMU's standard error.
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, kQemu, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent holds a write end, the read loop below would never see the end of the
    // output.
    close(out[1]);
    if (err != 0) {
        close(out[0]);
        r.error = std::string("cannot start ") + kQemu;
        return r;
    }
    std::string text;
    char buf[256];
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Includes QEMU's own start and exit.
    r.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < 8) {
        r.error = "qemu failed (status " + std::to_string(status) + ", output '" + text + "')";
        return r;
    }
    // Parsing stops at the first character that is not a hex digit, so "0000002A" and a newline
    // give 42.
    r.checksum = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    r.ok = true;
    return r;
}

}  // namespace bench
