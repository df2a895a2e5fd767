// Writes small platebench output trees for the tests, and runs programs.
#pragma once

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives empty text rather than an
// error.
inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the parent folders first and truncates, so one call can write anywhere in a fresh tree
// and writing again replaces the file.
inline void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The same quoting rule as platebench's tables.
inline std::string csv_field(const std::string& s) {
    // Quotes only fields that hold a comma, quote, CR or LF, doubling each quote: a"b becomes
    // "a""b", and plain text stays as it is.
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

inline std::string csv_row(const std::vector<std::string>& fields) {
    std::string line;
    // Joins fields with commas, with no trailing comma, and ends the row with a newline.
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + csv_field(fields[i]);
    return line + "\n";
}

// Fields are in the column order write_tree writes, and plate_text goes to the final_plate_number
// column.
struct TestFrame {
    std::string group_id, image_path, expected, plate_text, status, region, class_no, kana, serial, ocr_texts;
};

// frame_count is text and is copied to the CSV as given.
struct TestGroup {
    std::string group_id, expected, plate_text, status, region, class_no, kana, serial, frame_count;
};

// 2026-12-05 09:00:00 UTC: every file of a written tree has this time, so
// that the run's date in a report does not change from run to run.
constexpr long long tree_time = 1796461200;

// Sets both the access and the modification time to the same whole second through utimes.
inline void set_mtime(const fs::path& path, long long unix_seconds) {
    const timeval times[2] = {{static_cast<time_t>(unix_seconds), 0}, {static_cast<time_t>(unix_seconds), 0}};
    utimes(path.c_str(), times);
}

// input_mode and use_plate_det end up only in FINAL_RESULT.json, so they have no effect on an
// unfinished tree.
struct TestTree {
    std::string input_mode = "roi";
    bool use_plate_det = false;
    bool finished = true; // false: the run stopped before its group vote (no summary.csv, no FINAL_RESULT.json)
    std::vector<TestFrame> frames;
    std::vector<TestGroup> groups;
    // case name -> picture file names to create (placeholder bytes unless a writer is given)
    std::vector<std::pair<std::string, std::vector<std::string>>> pictures;
};

inline void write_tree(const fs::path& dir, const TestTree& t) {
    fs::remove_all(dir);
    fs::create_directories(dir / "cases");
    int frame_correct = 0, group_correct = 0;
    std::string frames = "group_id,image_path,expected,final_plate_number,status,region,class_no,kana,serial,ocr_texts\n";
    for (const auto& f : t.frames) {
        frames += csv_row({f.group_id, f.image_path, f.expected, f.plate_text, f.status, f.region, f.class_no, f.kana,
                           f.serial, f.ocr_texts});
        // Only the exact status "correct" counts, and the bool adds 0 or 1. Statuses correct,
        // check, correct give 2.
        frame_correct += f.status == "correct";
    }
    std::string groups = "group_id,expected,final_plate_number,status,region,class_no,kana,serial,frame_count\n";
    for (const auto& g : t.groups) {
        groups += csv_row({g.group_id, g.expected, g.plate_text, g.status, g.region, g.class_no, g.kana, g.serial,
                           g.frame_count});
        group_correct += g.status == "correct";
    }
    spit(dir / "frame_summary.csv", frames);
    if (t.finished) spit(dir / "summary.csv", groups);
    const int nf = static_cast<int>(t.frames.size()), ng = static_cast<int>(t.groups.size());
    // The totals are derived from the rows: 3 frames with 2 correct give frame_total 3,
    // frame_correct 2 and frame_check_or_failed 1, and the group totals work the same way.
    if (t.finished)
        spit(dir / "FINAL_RESULT.json",
             "{\n  \"input_mode\": \"" + t.input_mode + "\",\n  \"use_plate_det\": " + (t.use_plate_det ? "true" : "false") +
                 ",\n  \"frame_total\": " + std::to_string(nf) + ",\n  \"frame_correct\": " + std::to_string(frame_correct) +
                 ",\n  \"frame_check_or_failed\": " + std::to_string(nf - frame_correct) + ",\n  \"group_total\": " +
                 std::to_string(ng) + ",\n  \"group_correct\": " + std::to_string(group_correct) +
                 ",\n  \"group_check_or_failed\": " + std::to_string(ng - group_correct) +
                 ",\n  \"frame_summary_csv\": \"out/frame_summary.csv\",\n  \"summary_csv\": \"out/summary.csv\"\n}\n");
    for (const auto& [name, files] : t.pictures) {
        fs::create_directories(dir / "cases" / name);
        // Each picture file holds the text "picture"; only its name and presence matter to the
        // tests.
        for (const auto& f : files) spit(dir / "cases" / name / f, "picture");
    }
    // Runs after every write so no entry keeps the time it was written at; the root folder itself
    // is not visited. Files added later, as by give_results, keep their own times.
    for (const auto& e : fs::recursive_directory_iterator(dir)) set_mtime(e.path(), tree_time);
}

struct CommandResult {
    // Stays -1 when the command did not exit normally, for example when a signal ended the shell.
    int exit_code = -1;
    std::string out, err;
};

// Wraps the text in single quotes for the shell. An embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs argv through the shell in working directory cwd and captures both streams.
inline CommandResult run_command(const std::vector<std::string>& argv, const fs::path& cwd) {
    // The capture files sit in cwd and carry the process id, so two test processes sharing a
    // folder do not mix their output. Both files are removed after reading.
    const fs::path out = cwd / ("cmd_out_" + std::to_string(::getpid()));
    const fs::path err = cwd / ("cmd_err_" + std::to_string(::getpid()));
    std::string line = "cd " + quoted(cwd.string()) + " &&";
    for (const auto& a : argv) line += " " + quoted(a);
    // Standard input comes from /dev/null, so a program that reads it sees end of input at once
    // rather than waiting.
    line += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(line.c_str());
    CommandResult r;
    // std::system returns a wait status, and WEXITSTATUS is meaningful only when the shell exited
    // normally.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

inline fs::path scratch_root() {
    // One root per process id, so test binaries running side by side keep separate scratch space.
    return fs::temp_directory_path() / ("platereport_test_" + std::to_string(::getpid()));
}

// Removes the process's scratch folders when the test program ends.
struct ScratchCleanup {
    ~ScratchCleanup() {
        std::error_code ec;
        // The error_code form keeps a failure from throwing inside a destructor at program end.
        fs::remove_all(scratch_root(), ec);
    }
};
// An inline variable is one object across every file that includes this header, so the root is
// removed once at exit.
inline ScratchCleanup scratch_cleanup;

// A scratch folder of its own per test process.
inline fs::path scratch_dir(const std::string& name) {
    // Cleared first, so a name reused within one process starts empty.
    const fs::path dir = scratch_root() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}
