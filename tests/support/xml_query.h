// Reading an XML file back with a real parser (xmllint), for the tests of
// the reports glowtrix-sim writes.
#pragma once

#include <string>

namespace test {

// xmllint's answer to an XPath expression on a file ("" when it fails).
std::string xpath(const std::string& file, const std::string& expr);
bool well_formed(const std::string& file);

}  // namespace test
