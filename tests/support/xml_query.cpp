/*
 * Hands each query to the xmllint command through a shell and takes its output or exit status as
 * the answer.
 */
#include "support/xml_query.h"

#include <cstdio>
#include <cstdlib>

namespace test {

std::string xpath(const std::string& file, const std::string& expr) {
    // The single quotes keep the shell from expanding the expression, so string literals inside it
    // need double quotes.
    const std::string cmd = "xmllint --xpath '" + expr + "' '" + file + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char b[512];
    while (fgets(b, sizeof b, p)) out += b;
    pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with a line feed
    return out;
}

bool well_formed(const std::string& file) {
    return std::system(("xmllint --noout '" + file + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace test
