#include "scenario/junit.h"

#include <cstdio>

#include "text/escapes.h"

namespace sim {

std::string xml_text(const std::string& s) {
    std::string r;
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
    std::snprintf(b, sizeof b, "%.6f", s < 0 ? 0 : s);
    return b;
}

}  // namespace

std::string junit_xml(const JunitReport& r) {
    size_t failures = 0, skipped = 0;
    for (const CheckCase& c : r.cases) {
        if (c.state == CheckCase::State::Failed) ++failures;
        if (c.state == CheckCase::State::Skipped || c.state == CheckCase::State::Pending) ++skipped;
    }
    const std::string counts = " tests=\"" + std::to_string(r.cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
                               "\" time=\"" + secs(r.seconds) + "\"";
    const std::string suite = xml_text(r.suite);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"glowtrix-sim\"" + counts + ">\n";
    x += "  <testsuite name=\"" + suite + "\"" + counts + ">\n";
    if (!r.properties.empty()) {
        x += "    <properties>\n";
        for (const auto& p : r.properties)
            x += "      <property name=\"" + xml_text(p.first) + "\" value=\"" + xml_text(p.second) + "\"/>\n";
        x += "    </properties>\n";
    }
    for (const CheckCase& c : r.cases) {
        x += "    <testcase classname=\"" + suite + "\" name=\"" + xml_text(c.name) + "\" time=\"" +
             secs(c.end - c.start) + "\"";
        switch (c.state) {
            case CheckCase::State::Passed: x += "/>\n"; break;
            case CheckCase::State::Failed:
                x += ">\n      <failure message=\"" + xml_text(c.message) + "\">" + xml_text(c.message) +
                     "</failure>\n    </testcase>\n";
                break;
            case CheckCase::State::Skipped:
            case CheckCase::State::Pending:
                x += ">\n      <skipped message=\"" + xml_text(c.message.empty() ? "not reached" : c.message) +
                     "\"/>\n    </testcase>\n";
                break;
        }
    }
    x += "    <system-out>" + xml_text(r.system_out) + "</system-out>\n";
    if (!r.system_err.empty()) x += "    <system-err>" + xml_text(r.system_err) + "</system-err>\n";
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

JunitReport junit_report(const Verdict& v, const RunCheck& check, const std::string& image, const std::string& engine,
                         double seconds) {
    JunitReport r;
    r.suite = check.suite_name();
    r.cases = check.cases();
    bool case_failed = false;
    for (const CheckCase& c : r.cases) case_failed |= c.state == CheckCase::State::Failed;
    auto run_case = [&](double end) {
        CheckCase c;
        c.name = "run " + image;
        c.end = end;
        c.state = CheckCase::State::Passed;
        return c;
    };
    for (const Failure& f : v.failures()) {
        // A check's failure is the case that failed, with this very message.
        if (f.ending == Ending::Check && case_failed) continue;
        CheckCase c = run_case(f.seconds);
        c.state = CheckCase::State::Failed;
        c.message = f.reason;
        r.cases.push_back(c);
    }
    if (r.cases.empty()) r.cases.push_back(run_case(seconds));
    r.seconds = seconds;
    r.system_out = check.serial();
    r.properties = {{"image", image}, {"engine", engine}, {"exit-status", std::to_string(exit_status(v))}};
    return r;
}

}  // namespace sim
