/*
 * Turns a bare image name into the path of an installed image, found relative to the running
 * executable, and otherwise hands back the name unchanged.
 */
#include "app/image_path.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#ifndef GLOWTRIX_IMAGE_DIR_FROM_BIN
#error "GLOWTRIX_IMAGE_DIR_FROM_BIN comes from cmake/install.cmake"
#endif

namespace sim {

std::string find_image(const std::string& image) {
    if (image.find('/') != std::string::npos || access(image.c_str(), F_OK) == 0) return image;
    char self[PATH_MAX] = {};
    // readlink adds no terminator; the length it returns bounds the string.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return image;
    std::string dir(self, static_cast<size_t>(n));
    // Keeps the last slash: /usr/bin/glowtrix-sim becomes /usr/bin/.
    dir.erase(dir.rfind('/') + 1);
    const std::string installed = dir + GLOWTRIX_IMAGE_DIR_FROM_BIN + "/" + image;
    char real[PATH_MAX];
    return realpath(installed.c_str(), real) ? std::string(real) : image;
}

}  // namespace sim
