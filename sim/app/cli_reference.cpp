/*
 * Builds the options page by declaring the options on a throwaway CLI::App and walking what CLI11
 * then holds. Nothing is parsed: the CliOptions only gives the declarations fields to bind to.
 * Each group with a name becomes a heading and a table, and the exit status table shared with
 * --help closes the page.
 */
#include "app/cli_reference.h"

#include <CLI/CLI.hpp>
#include <vector>

#include "app/options.h"

namespace sim {

namespace {

// A table cell: a bar would end the cell.
std::string cell(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Escaped, a bar stays text inside its column; a newline would end the whole table row, so
        // it becomes a space.
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else out.push_back(c);
    }
    return out;
}

// "`--seconds S`", "`-h`, `--help`", "`IMAGE.elf`".
std::string usage_of(const CLI::Option* o) {
    std::vector<std::string> names;
    for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    std::string type = o->get_type_name();
    // A positional has neither a short nor a long name, so its type name has to stand for it.
    if (names.empty()) return "`" + type + "`";  // the positional image
    if (o->get_type_size() == 0) type.clear();  // a flag
    std::string out;
    // The type follows the last name alone: an option with names -s and --seconds and type D comes
    // out as `-s`, `--seconds D`.
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", `" : "`") + names[i] + (i + 1 == names.size() && !type.empty() ? " " + type : "") + "`";
    return out;
}

}  // namespace

std::string cli_reference_markdown() {
    CLI::App app{"", "glowtrix-sim"};
    CliOptions opt;
    declare_options(app, opt);
    std::string md =
        "# glowtrix-sim options\n\n"
        "<!-- Made by `glowtrix-sim --reference cli` from the option declarations behind --help; "
        "`make docs` writes it anew. -->\n\n"
        "```\nglowtrix-sim [options] IMAGE.elf        (built as build/host/glowtrix-sim)\n```\n\n" +
        app.get_description() + "\n";
    // Groups keep the order in which their first option was declared, each once. An empty group
    // name marks an option as hidden, which keeps --reference off the page.
    std::vector<std::string> groups;
    for (const CLI::Option* o : app.get_options())
        if (!o->get_group().empty() && std::find(groups.begin(), groups.end(), o->get_group()) == groups.end())
            groups.push_back(o->get_group());
    for (const std::string& g : groups) {
        md += "\n## " + g + "\n\n| Option | Meaning |\n|---|---|\n";
        for (const CLI::Option* o : app.get_options())
            if (o->get_group() == g) md += "| " + usage_of(o) + " | " + cell(o->get_description()) + " |\n";
    }
    md += std::string("\n## Exit status\n\n```\n") + kExitStatusTable + "```\n";
    return md;
}

}  // namespace sim
