// A JUnit XML report of a checked run, in the form CI servers (GitLab,
// Jenkins) read: one test suite, one test case per scenario step or per
// expected text with its simulated time, the failure's message, and the
// serial output in system-out.
#pragma once

#include <functional>
#include <string>

#include "scenario/run_check.h"
#include "session/verdict.h"

namespace sim {

// Writes the report of a run from its verdict to `put`, a piece at a time
// (a run of a million steps never holds its whole report): the check's
// cases, then a failed case "run <image>" for each failure that is not one of
// theirs, with the same reason standard error gives; a run with nothing to
// check and no failure is one passed case. Its exit-status property is the
// process's.
void write_junit(const std::function<void(const std::string&)>& put, const Verdict& v, const RunCheck& check,
                 const std::string& image, const std::string& engine, double seconds);

// Text made fit for XML 1.0 character data or an attribute value: markup
// characters as entities, bytes XML cannot hold (control characters, bytes
// that are not ASCII) as C escapes.
std::string xml_text(const std::string& s);

}  // namespace sim
