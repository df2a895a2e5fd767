/*
 * Tells which shard ended a failed sharded run, on which case and why. find_shard_failure first
 * scans the tagged output for the first "[ERROR] " line of a known shard, remembering for each
 * shard the image of its latest case banner so the error can be tied to a case. Failing that, it
 * takes the first job in parallel's job log that has a nonzero exit value or signal and whose
 * command names a shard. shard_failure_message turns the result into one line, or falls back to
 * parallel's exit code when no shard can be told.
 */
#include "shard_failure.h"

#include <map>
#include <sstream>

namespace {

// compare clips to the length of s, so a string shorter than head simply does not match.
bool starts_with(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

// Empty fields are kept, so n tabs always give n + 1 fields: "a\t\tb" gives "a", "" and "b".
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t begin = 0;
    while (true) {
        const size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
        if (tab == std::string::npos) return fields;
        begin = tab + 1;
    }
}

// "========== CASE n/N: path group=g ==========" -> path
std::string banner_case(const std::string& text) {
    // For "========== CASE 2/5: img/x.png group=g ==========" the text between the first ": " and
    // the last " group=" is "img/x.png"; without both markers in that order the result is empty.
    const size_t colon = text.find(": ");
    const size_t group = text.rfind(" group=");
    if (colon == std::string::npos || group == std::string::npos || group < colon) return "";
    return text.substr(colon + 2, group - colon - 2);
}

bool is_number(const std::string& s) {
    // A lone "-" is not a number while "-3" is; the empty string is not one either.
    size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

} // namespace

ShardFailure find_shard_failure(const std::vector<std::string>& shard_names, const std::string& log,
                                const std::string& job_log) {
    std::map<std::string, int> index;
    for (size_t i = 0; i < shard_names.size(); ++i) index[shard_names[i]] = static_cast<int>(i);
    std::vector<std::string> last_case(shard_names.size());
    ShardFailure failure;

    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // Only lines tagged with a known shard name count, so parallel's own messages are passed
        // over.
        const auto shard = index.find(line.substr(0, tab));
        if (shard == index.end()) continue;
        const std::string text = line.substr(tab + 1);
        if (starts_with(text, "========== CASE ")) {
            last_case[static_cast<size_t>(shard->second)] = banner_case(text);
        } else if (starts_with(text, "[ERROR] ") && failure.shard < 0) {
            failure.shard = shard->second;
            failure.case_path = last_case[static_cast<size_t>(shard->second)];
            failure.reason = text.substr(8);
        }
    }
    if (failure.shard >= 0) return failure;

    // No error line: a shard that crashed or could not start. The job log's
    // columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command,
    // the command ending in the shard's name. Jobs parallel itself ended on the
    // first failure show its SIGTERM.
    std::istringstream jobs(job_log);
    for (std::string line; std::getline(jobs, line);) {
        const auto f = split_tabs(line);
        // The job log's header row fails the number checks and is skipped along with any short
        // line.
        if (f.size() < 9 || !is_number(f[6]) || !is_number(f[7])) continue;
        const int exit_value = std::stoi(f[6]), signal = std::stoi(f[7]);
        if (exit_value == 0 && signal == 0) continue;
        int shard = -1;
        // The shard is the first one, in shard order, whose name occurs anywhere in the job's
        // command.
        for (size_t i = 0; i < shard_names.size() && shard < 0; ++i)
            if (f[8].find(shard_names[i]) != std::string::npos) shard = static_cast<int>(i);
        if (shard < 0) continue;
        failure.shard = shard;
        failure.case_path = last_case[static_cast<size_t>(shard)];
        failure.reason = signal != 0 ? "ended by signal " + std::to_string(signal)
                                     : "exit code " + std::to_string(exit_value);
        return failure;
    }
    return failure;
}

std::string shard_failure_message(const ShardFailure& failure, int shard_count, int parallel_code) {
    if (failure.shard < 0) return "shard runs failed: parallel exit code " + std::to_string(parallel_code);
    // The shard is shown one-based: index 1 of 3 reads "shard 2 of 3".
    std::string where = "shard " + std::to_string(failure.shard + 1) + " of " + std::to_string(shard_count);
    where += failure.case_path.empty() ? ", before its first case" : ", case " + failure.case_path;
    return where + ": " + failure.reason;
}
