/*
 * Reads a kept standard-error log line by line and picks facts out of lines by their prefix. The
 * prefixes are "[INFO] key=value" start-up lines, "[RKNN] " model loads, "========== CASE "
 * banners and the first "[ERROR] " line. looks_like_run_log is the quick test used to choose one
 * log among several files, and parse_run_log builds the RunLog while ignoring unknown lines and
 * keys.
 */
#include "run_log.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// When s is shorter than head, compare sees the whole of s, which cannot equal head, so the result
// is false.
bool starts_with(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

const std::string case_banner = "========== CASE ";

} // namespace

bool looks_like_run_log(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (starts_with(line, "[INFO] input_mode=") || starts_with(line, case_banner)) return true;
    return false;
}

RunLog parse_run_log(const std::string& text, const std::string& path) {
    RunLog log;
    log.path = path;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A trailing CR is stripped so CRLF logs give the same values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (starts_with(line, "[INFO] ")) {
            const std::string fact = line.substr(7);
            const size_t eq = fact.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = fact.substr(0, eq), value = fact.substr(eq + 1);
            if (key == "input_mode") log.input_mode = value;
            else if (key == "use_plate_det") log.use_plate_det = value;
            else if (key == "input_list") log.input_list = value;
            else if (key == "plate_det_thresh") log.plate_det_thresh = value;
            else if (key == "model" && std::find(log.models.begin(), log.models.end(), value) == log.models.end())
                log.models.push_back(value);
            else if (key == "cases" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
                log.cases = std::stol(value);
        } else if (starts_with(line, "[RKNN] ")) {
            const std::string model = line.substr(7);
            if (std::find(log.models.begin(), log.models.end(), model) == log.models.end()) log.models.push_back(model);
        } else if (starts_with(line, case_banner)) {
            // "========== CASE n/N: path group=g =========="
            const std::string rest = line.substr(case_banner.size());
            const size_t colon = rest.find(": ");
            const size_t group = rest.rfind(" group=");
            // " group=" is searched from the right, so a path that contains it still splits at the
            // last one. A group marker before the colon means the banner is malformed and is
            // skipped.
            if (colon == std::string::npos || group == std::string::npos || group < colon) continue;
            log.last_case = rest.substr(colon + 2, group - colon - 2);
            // atol reads the leading n and stops at the slash, so "7/40: a/b.jpg group=3" gives 7
            // and "a/b.jpg".
            log.last_case_number = std::atol(rest.c_str());
        } else if (starts_with(line, "[ERROR] ") && log.error.empty()) {
            log.error = line.substr(8);
        }
    }
    return log;
}
