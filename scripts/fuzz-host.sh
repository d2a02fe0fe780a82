#!/bin/bash
# Runs the AFL++ targets built in FUZZ_DIR side by side for SECONDS each,
# from seed corpora taken from the tests, then prints each one's figures
# (execs/s, edges found of the map, coverage) and fails when any found a
# crash, listing the inputs to keep as regressions in tests/fuzz/inputs/.
#   scripts/fuzz-host.sh FUZZ_DIR FIRMWARE_DIR SECONDS
set -euo pipefail
fuzz_dir=$1 firmware=$2 seconds=$3
root=$(cd "$(dirname "$0")/.." && pwd)
targets="gdb_packets scenario_file elf_file semihosting_call"
out=$fuzz_dir/findings
rm -rf "$out" "$fuzz_dir/seeds"
mkdir -p "$out"

# The seeds: the inputs kept in tests/fuzz/inputs/, the shipped scenarios
# the tests run, and the test images without their debug sections (the
# fuzzer wants small inputs).
for t in $targets; do
    mkdir -p "$fuzz_dir/seeds/$t"
    cp "$root/tests/fuzz/inputs/$t/"* "$fuzz_dir/seeds/$t/"
done
cp "$root/scenarios/"*.yaml "$fuzz_dir/seeds/scenario_file/"
for image in glowtrix console ticker semihost_probe; do
    arm-none-eabi-strip --strip-debug -o "$fuzz_dir/seeds/elf_file/$image" "$firmware/$image.elf"
done

# No UI, no CPU frequency or core-dump checks (CI machines have their own
# settings), AddressSanitizer as AFL++ needs it; a hang is an input that
# takes over a second.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export AFL_FAST_CAL=1 AFL_CMPLOG_ONLY_NEW=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
pids=()
for t in $targets; do
    afl-fuzz -i "$fuzz_dir/seeds/$t" -o "$out/$t" -V "$seconds" -t 1000 -m none \
        -- "$fuzz_dir/fuzz-$t" >"$fuzz_dir/afl-$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "afl-fuzz for $(echo $targets | cut -d' ' -f$((i + 1))) failed; its log:" >&2
        tail -5 "$fuzz_dir/afl-$(echo $targets | cut -d' ' -f$((i + 1))).log" >&2
        status=1
    fi
done

stat() { sed -n "s/^$2 *: //p" "$out/$1/default/fuzzer_stats"; }
printf '%-18s %10s %10s %12s %10s %8s %8s\n' target execs/s execs edges coverage crashes hangs
for t in $targets; do
    [ -f "$out/$t/default/fuzzer_stats" ] || continue
    printf '%-18s %10s %10s %12s %10s %8s %8s\n' "$t" "$(stat $t execs_per_sec)" "$(stat $t execs_done)" \
        "$(stat $t edges_found)/$(stat $t total_edges)" "$(stat $t bitmap_cvg)" \
        "$(stat $t saved_crashes)" "$(stat $t saved_hangs)"
    crashes=$(find "$out/$t/default/crashes" -type f -name 'id:*' 2>/dev/null)
    if [ -n "$crashes" ]; then
        echo "$t crashed; keep each input as a regression in tests/fuzz/inputs/$t/:" >&2
        echo "$crashes" >&2
        status=1
    fi
done
exit $status
