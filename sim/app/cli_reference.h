// docs/cli.md: glowtrix-sim's options as a Markdown page, from the same
// declarations as --help (options.cpp), so the page cannot drift from them.
#pragma once

#include <string>

namespace sim {

std::string cli_reference_markdown();

}  // namespace sim
