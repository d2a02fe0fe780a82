/*
 * Renders a run's verdict and cases as JUnit XML, handed on in pieces. The cases are walked twice:
 * first by state alone, for the totals the opening tags need, then in full, one at a time.
 * Failures that no case carries become extra cases, built before the totals are printed so that
 * they are counted too.
 */
#include "scenario/junit.h"

#include <cstdio>

#include "text/escapes.h"

namespace sim {

std::string xml_text(const std::string& s) {
    std::string r;
    // Read as unsigned, so bytes from 128 up do not turn negative.
    for (unsigned char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&apos;"; break;
            case '\r': r += "&#13;"; break;  // a raw CR would be turned into a line feed by the reader
            case '\n':
            case '\t': r.push_back(static_cast<char>(c)); break;
            default: append_printable(&r, c);
        }
    }
    return r;
}

namespace {

std::string secs(double s) {
    char b[32];
    // A negative span is written as 0.000000.
    std::snprintf(b, sizeof b, "%.6f", s < 0 ? 0 : s);
    return b;
}

}  // namespace

namespace {

// The suite name must arrive already escaped, while the case's name and message are escaped here.
// Escaping the suite again would turn &amp; into &amp;amp;.
std::string testcase_xml(const std::string& suite, const CheckCase& c) {
    std::string x = "    <testcase classname=\"" + suite + "\" name=\"" + xml_text(c.name) + "\" time=\"" +
                    secs(c.end - c.start) + "\"";
    switch (c.state) {
        case CheckCase::State::Passed: return x + "/>\n";
        case CheckCase::State::Failed:
            return x + ">\n      <failure message=\"" + xml_text(c.message) + "\">" + xml_text(c.message) +
                   "</failure>\n    </testcase>\n";
        case CheckCase::State::Skipped:
        // Both states leave the switch for the skipped element below, where an empty message
        // becomes "not reached".
        case CheckCase::State::Pending: break;
    }
    return x + ">\n      <skipped message=\"" + xml_text(c.message.empty() ? "not reached" : c.message) +
           "\"/>\n    </testcase>\n";
}

}  // namespace

void write_junit(const std::function<void(const std::string&)>& put, const Verdict& v, const RunCheck& check,
                 const std::string& image, const std::string& engine, double seconds) {
    // The counts come first in the file: from the cases' states alone.
    size_t failures = 0, skipped = 0;
    for (size_t i = 0; i < check.case_count(); ++i) {
        const CheckCase::State st = check.case_state(i);
        if (st == CheckCase::State::Failed) ++failures;
        // A case still pending when the report is written counts as skipped, matching the element
        // testcase_xml() gives it.
        if (st == CheckCase::State::Skipped || st == CheckCase::State::Pending) ++skipped;
    }
    const bool case_failed = failures > 0;
    // A check's failure is the case that failed, with this very message; the
    // others are cases of their own.
    std::vector<CheckCase> extra;
    for (const Failure& f : v.failures()) {
        // Left out only when some case has failed; otherwise the failure gets an extra case, so
        // its reason is not lost.
        if (f.ending == Ending::Check && case_failed) continue;
        CheckCase c;
        c.name = "run " + image;
        c.end = f.seconds;
        c.state = CheckCase::State::Failed;
        c.message = f.reason;
        extra.push_back(c);
    }
    // Keeps the report from having no test case at all. A failure already listed in extra rules
    // out this passed case.
    if (check.case_count() == 0 && extra.empty()) {
        CheckCase c;
        c.name = "run " + image;
        c.end = seconds;
        c.state = CheckCase::State::Passed;
        extra.push_back(c);
    }
    // Each comparison adds 0 or 1. Five cases with one failed, plus one extra failure, give tests
    // 6 and failures 2.
    for (const CheckCase& c : extra) failures += c.state == CheckCase::State::Failed;
    // The same attributes go on both the outer and the inner element, since the report holds a
    // single suite.
    const std::string counts = " tests=\"" + std::to_string(check.case_count() + extra.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
                               "\" time=\"" + secs(seconds) + "\"";
    const std::string suite = xml_text(check.suite_name());
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"glowtrix-sim\"" + counts + ">\n");
    put("  <testsuite name=\"" + suite + "\"" + counts + ">\n");
    const std::pair<const char*, std::string> properties[] = {
        {"image", image}, {"engine", engine}, {"exit-status", std::to_string(exit_status(v))}};
    put("    <properties>\n");
    for (const auto& p : properties)
        put(std::string("      <property name=\"") + p.first + "\" value=\"" + xml_text(p.second) + "\"/>\n");
    put("    </properties>\n");
    for (size_t i = 0; i < check.case_count(); ++i) put(testcase_xml(suite, check.case_at(i)));
    for (const CheckCase& c : extra) put(testcase_xml(suite, c));
    // Unlike the cases, the serial output is escaped and handed on as one piece.
    put("    <system-out>" + xml_text(check.serial()) + "</system-out>\n");
    put("  </testsuite>\n</testsuites>\n");
}

}  // namespace sim
