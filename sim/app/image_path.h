// Where glowtrix-sim finds the image it is given.
#pragma once

#include <string>

namespace sim {

// `image` as given when it names a file; a bare name that is no file here
// ("glowtrix.elf") is looked for among the installed images, beside the
// installed simulator (../share/glowtrix/firmware from its bin/).
std::string find_image(const std::string& image);

}  // namespace sim
