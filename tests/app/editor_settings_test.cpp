// The ready-made editor settings (example/.vscode): both files are JSON;
// copied into an application's folder they agree with each other (the task
// the launch starts exists, the image, the SVD file and the GDB port are the
// same in both), and the tasks' command lines are real: the SVD task writes
// the file, and the board task starts the board with its GDB server on
// 127.0.0.1, which gdb-multiarch reaches with the launch's image, halted at
// the reset vector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "support/sim_cli.h"
#include "support/sim_process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSettings = fs::path(GLOWTRIX_SOURCE_DIR) / "example" / ".vscode";

// The strings of a settings file, flattened by Python's json module (which
// also checks that the file is JSON): "launch.KEY", "task.LABEL.KEY", and
// a task's args joined by '\x1f'.
std::map<std::string, std::string> flat(const fs::path& file) {
    static const char* const kScript = R"(
import json, sys
doc = json.load(open(sys.argv[1]))
out = {}
for c in doc.get('configurations', []):
    for k, v in c.items():
        if isinstance(v, str): out['launch.' + k] = v
for t in doc.get('tasks', []):
    p = 'task.' + t['label'] + '.'
    for k, v in t.items():
        if isinstance(v, str): out[p + k] = v
    out[p + 'args'] = '\x1f'.join(t.get('args', []))
    bg = t.get('problemMatcher', {})
    if isinstance(bg, dict) and 'background' in bg: out[p + 'endsPattern'] = bg['background']['endsPattern']
for k, v in out.items(): print(k + '\x1e' + v)
)";
    std::string err;
    auto [text, status] = test::run_piped({"/usr/bin/python3", "-c", kScript, file.string()}, "", &err);
    EXPECT_EQ(status, 0) << file << " is not JSON: " << err;
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t sep = line.find('\x1e');
        if (sep != std::string::npos) m[line.substr(0, sep)] = line.substr(sep + 1);
    }
    return m;
}

// An application's folder as the settings expect it: <root>/example/<app>,
// its image <root>/build/firmware/<app>.elf, the simulator in
// <root>/build/host (links to this build's).
struct AppFolder {
    fs::path root, folder;
    std::string app = "ticker";
    AppFolder() {
        root = fs::path(test::temp_path("editor_root"));
        fs::remove_all(root);
        folder = root / "example" / app;
        fs::create_directories(folder);
        fs::copy(kSettings, folder / ".vscode");
        fs::create_directories(root / "build");
        fs::create_directory_symlink(GLOWTRIX_FIRMWARE_DIR, root / "build" / "firmware");
        fs::create_directory_symlink(fs::path(GLOWTRIX_SIM_PATH).parent_path(), root / "build" / "host");
    }
    ~AppFolder() { fs::remove_all(root); }
    // VS Code's variables as it sets them for this folder.
    std::string expand(std::string s) const {
        for (const auto& [var, value] : {std::pair<std::string, std::string>{"${workspaceFolder}", folder.string()},
                                         {"${workspaceFolderBasename}", app}})
            for (size_t at; (at = s.find(var)) != std::string::npos;) s.replace(at, var.size(), value);
        return s;
    }
    std::vector<std::string> command(const std::map<std::string, std::string>& tasks, const std::string& label) const {
        std::vector<std::string> argv = {expand(tasks.at("task." + label + ".command"))};
        std::istringstream args(tasks.at("task." + label + ".args"));
        for (std::string a; std::getline(args, a, '\x1f');) argv.push_back(expand(a));
        return argv;
    }
};

TEST(EditorSettings, TheTasksStartTheBoardTheLaunchConnectsTo) {
    AppFolder app;
    const auto launch = flat(app.folder / ".vscode" / "launch.json");
    const auto tasks = flat(app.folder / ".vscode" / "tasks.json");
    ASSERT_EQ(launch.at("launch.type"), "cortex-debug");
    ASSERT_EQ(launch.at("launch.servertype"), "external");
    const std::string board_task = launch.at("launch.preLaunchTask");
    ASSERT_TRUE(tasks.count("task." + board_task + ".command")) << "no task " << board_task;
    const std::string svd_task = tasks.at("task." + board_task + ".dependsOn");
    ASSERT_TRUE(tasks.count("task." + svd_task + ".command")) << "no task " << svd_task;

    // The SVD task writes the file the launch shows registers from.
    const fs::path svd = app.expand(launch.at("launch.svdFile"));
    const auto svd_cmd = app.command(tasks, svd_task);
    EXPECT_NE(std::find(svd_cmd.begin(), svd_cmd.end(), svd.string()), svd_cmd.end()) << "writes elsewhere";
    std::string err;
    EXPECT_EQ(test::run_piped(svd_cmd, "", &err).second, 0) << err;
    EXPECT_GT(fs::file_size(svd), 10000u);

    // The board task runs the launch's image with the GDB server on the
    // launch's port. (Run here on a free port: both engines' suites and
    // other programs may be using 3333 at the same time.)
    auto board_cmd = app.command(tasks, board_task);
    const std::string image = app.expand(launch.at("launch.executable"));
    EXPECT_EQ(board_cmd.back(), image);
    ASSERT_TRUE(fs::exists(image)) << image;
    const std::string target = launch.at("launch.gdbTarget");
    ASSERT_EQ(target.rfind("127.0.0.1:", 0), 0u) << target;
    auto port = std::find(board_cmd.begin(), board_cmd.end(), "--gdb");
    ASSERT_NE(port, board_cmd.end());
    EXPECT_EQ(*(port + 1), target.substr(target.find(':') + 1));
    *(port + 1) = "0";
    board_cmd.insert(board_cmd.begin() + 1, {"--engine", std::getenv("GLOWTRIX_ENGINE") ? std::getenv("GLOWTRIX_ENGINE") : "core"});

    // VS Code starts the launch once the background task's end pattern has
    // come: it must match what the board prints when its server listens.
    test::Session board(board_cmd);
    ASSERT_TRUE(board.read_until("(target remote ", 20)) << board.output;
    ASSERT_TRUE(board.read_until(")", 5)) << board.output;
    const std::regex ready(tasks.at("task." + board_task + ".endsPattern"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(board.output, m, ready)) << board.output;
    const std::string served = m.str(0).substr(m.str(0).rfind(' ') + 1);
    ASSERT_EQ(served.rfind("127.0.0.1:", 0), 0u) << served;

    const auto [out, status] = test::run_piped({"/usr/bin/gdb-multiarch", "-nx", "-batch", "-ex",
                                                "target remote " + served, "-ex", "info symbol $pc", "-ex", "detach",
                                                image},
                                               "", &err);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("Reset_Handler in section .text"), std::string::npos) << out << err;
    // The end of the debug session ends the board, also when GDB detaches.
    EXPECT_EQ(board.finish(20), 0) << board.output;
    EXPECT_NE(board.output.find("GDB detached after"), std::string::npos) << board.output;

    // The build task is the repository's make, with its targets.
    const auto build_cmd = app.command(tasks, tasks.at("task." + svd_task + ".dependsOn"));
    ASSERT_EQ(build_cmd.front(), "make");
    fs::path root = build_cmd[2];
    EXPECT_EQ(fs::weakly_canonical(root), fs::weakly_canonical(app.root));
    for (size_t i = 3; i < build_cmd.size(); ++i) {
        const auto [dry, s] = test::run_piped({"/usr/bin/make", "-n", "-C", GLOWTRIX_SOURCE_DIR, build_cmd[i]}, "");
        EXPECT_EQ(s, 0) << "no make target " << build_cmd[i];
    }
}

}  // namespace
