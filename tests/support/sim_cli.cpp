#include "support/sim_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace test {

SimRun run_glowtrix_sim(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> all = {GLOWTRIX_SIM_PATH};
    if (const char* e = std::getenv("GLOWTRIX_ENGINE")) {
        all.push_back("--engine");
        all.push_back(e);
    }
    all.insert(all.end(), args.begin(), args.end());

    int in[2], out[2], err[2];
    SimRun r;
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char*> argv;
        for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    size_t written = 0;
    if (input.empty()) close(in[1]);
    else fcntl(in[1], F_SETFL, O_NONBLOCK);
    bool in_open = !input.empty();
    int fds[2] = {out[0], err[0]};
    std::string* into[2] = {&r.out, &r.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
        if (poll(p, 3, -1) < 0) break;
        char b[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i], b, sizeof b);
            if (n <= 0) {
                close(fds[i]);
                fds[i] = -1;
            } else {
                into[i]->append(b, static_cast<size_t>(n));
            }
        }
        if (in_open && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n <= 0 || written == input.size()) {
                close(in[1]);
                in_open = false;
            }
        }
    }
    if (in_open) close(in[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string temp_file(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "glowtrix_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace test
