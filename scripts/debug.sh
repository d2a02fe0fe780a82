#!/bin/sh
# make debug: the board with a GDB server on a free loopback port and its
# serial console on a new pseudo-terminal, then gdb-multiarch on the image,
# connected and halted at the reset vector. Quitting GDB ends the board.
#   scripts/debug.sh IMAGE.elf GLOWTRIX_SIM [glowtrix-sim options...]
set -eu
elf=$1
sim=$2
shift 2
log=${TMPDIR:-/tmp}/glowtrix-debug.$$.log
board=
trap '[ -z "$board" ] || { kill $board 2>/dev/null || true; wait $board 2>/dev/null || true; }; rm -f "$log"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# The log exists before the board starts: the background job opens its
# redirection in its own time, and the loop below reads the log at once.
: >"$log"

# The board runs in a session of its own: Ctrl-C in GDB's terminal goes to
# GDB alone (which interrupts the firmware through the remote protocol), and
# never to the board. A background child of this shell is no process-group
# leader, so setsid runs the board in place and $! stays its pid.
setsid "$sim" --gdb 0 --pty "$@" "$elf" >>"$log" 2>&1 </dev/null &
board=$!

# Wait for the board to say where it listens and where its console is.
port=
# A busy machine (a sanitizer build on Unicorn) takes some seconds.
for _ in $(seq 300); do
    port=$(sed -n 's/.*target remote 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 $board 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { cat "$log" >&2; echo "debug: the board did not start its GDB server" >&2; exit 1; }
console=$(sed -n "s/.*serial channel 0 is on \([^;]*\).*/\1/p" "$log")
echo "debug: serial console on $console (e.g. picocom -q $console), GDB on 127.0.0.1:$port"
echo "debug: the board (pid $board) writes its messages to $log"
# Ctrl-C while GDB runs is GDB's (it interrupts the firmware): this script
# lets it pass and goes on waiting for GDB.
trap : INT
gdb-multiarch -q -ex "target remote 127.0.0.1:$port" "$elf"
