// Default options of AddressSanitizer and UndefinedBehaviorSanitizer for the
// programs of the sanitizer build (make sanitize); the runtimes ask for them
// at start-up. ASAN_OPTIONS and UBSAN_OPTIONS given on a run still win.
//
// A report ends the process with status 86, which no run of glowtrix-sim
// has (its statuses are 0 to 3): a test that starts the simulator and checks
// its status cannot take a report for a refusal. Leaks are reported too.
extern "C" {

const char* __asan_default_options() { return "exitcode=86:detect_leaks=1:strict_string_checks=1"; }

const char* __ubsan_default_options() { return "exitcode=86:print_stacktrace=1"; }

}  // extern "C"
