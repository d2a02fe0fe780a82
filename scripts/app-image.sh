#!/bin/sh
# make run / make debug: the image of application APP in the firmware build,
# or, when there is none, the applications there are.
#   scripts/app-image.sh FIRMWARE_BUILD_DIR APP
set -eu
dir=$1
app=$2
if [ -f "$dir/$app.elf" ]; then
    echo "$dir/$app.elf"
    exit 0
fi
apps=$(cd "$dir" && ls -- *.elf 2>/dev/null | sed 's/\.elf$//' | tr '\n' ' ')
echo "make: there is no application '$app' in $dir; APP= takes one of: ${apps:-none (build the firmware first)}" >&2
exit 2
