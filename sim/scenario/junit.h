// A JUnit XML report of a checked run, in the form CI servers (GitLab,
// Jenkins) read: one test suite, one test case per scenario step or per
// expected text with its simulated time, the failure's message, and the
// serial output in system-out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scenario/run_check.h"
#include "session/verdict.h"

namespace sim {

struct JunitReport {
    std::string suite;
    std::vector<CheckCase> cases;
    double seconds = 0;  // simulated length of the run
    std::string system_out;
    std::string system_err;
    std::vector<std::pair<std::string, std::string>> properties;
};

std::string junit_xml(const JunitReport& r);

// The report of a run from its verdict: the check's cases, then a failed case
// "run <image>" for each failure that is not one of theirs, with the same
// reason standard error gives; a run with nothing to check and no failure is
// one passed case. Its exit-status property is the process's.
JunitReport junit_report(const Verdict& v, const RunCheck& check, const std::string& image, const std::string& engine,
                         double seconds);

// Text made fit for XML 1.0 character data or an attribute value: markup
// characters as entities, bytes XML cannot hold (control characters, bytes
// that are not ASCII) as C escapes.
std::string xml_text(const std::string& s);

}  // namespace sim
