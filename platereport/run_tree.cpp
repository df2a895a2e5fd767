/*
 * Reads one platebench output directory into a RunTree. It decides whether the run finished from
 * which top-level files exist, then reads the frame table and, for a finished run, the totals and
 * the group table, and cross-checks their frame counts. It then reads each frame's case folder, an
 * optional log and the run details. read_run_tree keeps this order because marking a run partial
 * resets the totals before the log may supply the mode, and the details need the case folders'
 * result times. frame_facts derives each frame's kana-fallback facts from the filled tree.
 */
#include "run_tree.h"

#include "csv_table.h"
#include "flat_json.h"
#include "run_details.h"
#include "run_log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// These are passed to read_csv_table as the expected header, and the rows below are indexed by
// these positions.
const std::vector<std::string> frame_header = {"group_id", "image_path", "expected", "final_plate_number", "status",
                                               "region",   "class_no",   "kana",     "serial",             "ocr_texts"};
const std::vector<std::string> group_header = {"group_id", "expected", "final_plate_number", "status",     "region",
                                               "class_no", "kana",     "serial",             "frame_count"};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open: " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void check_status(const std::string& status, const std::string& where) {
    // Any other status, an empty cell included, throws.
    if (status != "correct" && status != "check" && status != "unknown")
        throw std::runtime_error("unexpected status: \"" + status + "\" in " + where);
}

// The text must parse as a whole non-negative count, so "3.0" stops after "3" and throws, and so
// does "-1".
long count_value(const std::map<std::string, JsonValue>& members, const std::string& key, const std::string& path) {
    const auto it = members.find(key);
    if (it == members.end() || it->second.kind != JsonValue::Kind::number)
        throw std::runtime_error("malformed json: " + path + ": no number \"" + key + "\"");
    try {
        size_t used = 0;
        const long v = std::stol(it->second.text, &used);
        if (used == it->second.text.size() && v >= 0) return v;
    } catch (const std::exception&) {
    }
    throw std::runtime_error("malformed json: " + path + ": \"" + key + "\" is " + it->second.text);
}

RunTotals read_totals(const std::string& path) {
    const auto members = parse_flat_json_object(read_file(path), path);
    RunTotals t;
    const auto mode = members.find("input_mode");
    if (mode == members.end() || mode->second.kind != JsonValue::Kind::string)
        throw std::runtime_error("malformed json: " + path + ": no string \"input_mode\"");
    t.input_mode = mode->second.text;
    const auto det = members.find("use_plate_det");
    if (det == members.end() || det->second.kind != JsonValue::Kind::boolean)
        throw std::runtime_error("malformed json: " + path + ": no boolean \"use_plate_det\"");
    t.use_plate_det = det->second.flag;
    t.frame_total = count_value(members, "frame_total", path);
    t.frame_correct = count_value(members, "frame_correct", path);
    t.frame_check_or_failed = count_value(members, "frame_check_or_failed", path);
    t.group_total = count_value(members, "group_total", path);
    t.group_correct = count_value(members, "group_correct", path);
    t.group_check_or_failed = count_value(members, "group_check_or_failed", path);
    return t;
}

// A missing folder gives exists false and result_time -1, which read_run_details leaves out of its
// timing.
CaseDir read_case_dir(const std::string& cases_dir, const std::string& name) {
    CaseDir c;
    c.name = name;
    // An empty base name would point at cases/ itself.
    if (name.empty()) return c;
    const fs::path dir = fs::path(cases_dir) / name;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return c;
    c.exists = true;
    c.result_time = modified_time((dir / "result.json").string());
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        // Only names longer than the suffix and ending in lower-case ".jpg" are kept, so ".JPG" is
        // not.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".jpg") == 0) c.pictures.push_back(file);
    }
    // Sorting lets has() use a binary search.
    std::sort(c.pictures.begin(), c.pictures.end());
    return c;
}

} // namespace

bool CaseDir::has(const std::string& file) const {
    // This relies on read_case_dir having sorted pictures.
    return std::binary_search(pictures.begin(), pictures.end(), file);
}

int CaseDir::kana_fallback_pictures() const {
    return static_cast<int>(std::count_if(pictures.begin(), pictures.end(), [](const std::string& f) {
        return f.compare(0, 14, "kana_fallback_") == 0;
    }));
}

std::string case_name_of(const std::string& image_path) {
    const size_t slash = image_path.rfind('/');
    // "a/b/c.v1.jpg" gives "c.v1", a name with no dot stays whole, and "dir/" gives an empty name,
    // which read_case_dir refuses.
    std::string name = slash == std::string::npos ? image_path : image_path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

namespace {

// The log the run's details come from: the one given, else a *.log at the
// tree's top that platebench's standard error went to.
bool find_run_log(const std::string& dir, const std::string& given, RunLog& log) {
    // A given log is parsed without the looks_like_run_log test.
    if (!given.empty()) {
        log = parse_run_log(read_file(given), given);
        return true;
    }
    std::error_code ec;
    std::vector<std::string> candidates;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".log")
            candidates.push_back(entry.path().string());
    // Sorting makes the first qualifying log by path the one taken when several qualify.
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& path : candidates) {
        const std::string text = read_file(path);
        if (looks_like_run_log(text)) {
            log = parse_run_log(text, path);
            return true;
        }
    }
    return false;
}

// The case folder a stopped run was working on: one under cases/ without a
// result, the newest if there are several (an older run may have left one).
std::string unfinished_case(const std::string& dir) {
    std::error_code ec;
    std::string newest;
    double newest_time = -1;
    for (const auto& entry : fs::directory_iterator(fs::path(dir) / "cases", ec)) {
        if (!entry.is_directory(ec)) continue;
        if (fs::exists(entry.path() / "result.json", ec)) continue;
        const double t = modified_time(entry.path().string());
        // A tie in time goes to the smaller name, so the choice does not depend on directory
        // order.
        if (t > newest_time || (t == newest_time && entry.path().filename().string() < newest)) {
            newest_time = t;
            newest = entry.path().filename().string();
        }
    }
    return newest;
}

void mark_partial(RunTree& tree, const std::string& reason) {
    tree.partial.partial = true;
    tree.partial.reason = reason;
    // No group vote belongs to this run, so the groups are dropped and the totals are counted from
    // the frames: 5 frames with 3 "correct" give 3 correct, 2 check_or_failed and group counts of
    // 0.
    tree.groups.clear();
    RunTotals t;
    t.frame_total = static_cast<long>(tree.frames.size());
    for (const FrameRow& f : tree.frames) t.frame_correct += f.status == "correct";
    t.frame_check_or_failed = t.frame_total - t.frame_correct;
    tree.totals = t;
    // The input mode is now unknown until a log supplies it.
    tree.mode_known = false;
}

} // namespace

RunTree read_run_tree(const std::string& dir, const ReportInputs& inputs) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw std::runtime_error("not a platebench output tree: " + dir + " (not a directory)");
    const auto has = [&](const char* file) { return fs::is_regular_file(fs::path(dir) / file, ec); };
    // A run writes frame_summary.csv before its first frame and the other two
    // only after its last, so the frame table alone is a run that stopped.
    const bool finished = has("FINAL_RESULT.json");
    if (!finished && !has("frame_summary.csv"))
        throw std::runtime_error("not a platebench output tree: " + dir + " (no FINAL_RESULT.json)");
    if (finished) {
        for (const char* file : {"frame_summary.csv", "summary.csv"})
            if (!has(file)) throw std::runtime_error("not a platebench output tree: " + dir + " (no " + file + ")");
    }
    RunTree tree;
    tree.dir = dir;
    if (finished) tree.totals = read_totals(dir + "/FINAL_RESULT.json");

    const std::string frame_path = dir + "/frame_summary.csv";
    for (const auto& r : read_csv_table(frame_path, frame_header).rows) {
        // The fields follow frame_header's positions, and final_plate_number goes into plate_text.
        FrameRow f{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9]};
        check_status(f.status, frame_path);
        tree.frames.push_back(f);
    }
    long grouped_frames = 0;
    if (finished) {
        const std::string group_path = dir + "/summary.csv";
        for (const auto& r : read_csv_table(group_path, group_header).rows) {
            GroupRow g{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], 0};
            check_status(g.status, group_path);
            size_t used = 0;
            try {
                g.frame_count = std::stol(r[8], &used);
            } catch (const std::exception&) {
                used = 0;
            }
            // "", "4x" and "-2" all throw here.
            if (r[8].empty() || used != r[8].size() || g.frame_count < 0)
                throw std::runtime_error("malformed csv: " + group_path + ": frame_count \"" + r[8] + "\"");
            grouped_frames += g.frame_count;
            tree.groups.push_back(g);
        }
    }
    const long frames = static_cast<long>(tree.frames.size());
    // 12 frames against a frame_total of 10 and groups summing to 10 mark the run partial, with
    // all three numbers in the reason.
    if (!finished)
        mark_partial(tree, "no FINAL_RESULT.json");
    else if (frames > tree.totals.frame_total || frames > grouped_frames)
        // A run into a folder that held an earlier run: the earlier final files stay until the vote.
        mark_partial(tree, "frame_summary.csv has " + std::to_string(frames) + " frames, FINAL_RESULT.json " +
                               std::to_string(tree.totals.frame_total) + " and summary.csv " +
                               std::to_string(grouped_frames) + " (left by an earlier run)");

    for (const FrameRow& f : tree.frames) {
        const std::string name = case_name_of(f.image_path);
        // Frames that share a base name share one CaseDir, which is read only once.
        if (!tree.cases.count(name)) tree.cases[name] = read_case_dir(dir + "/cases", name);
    }

    RunLog log;
    const bool have_log = find_run_log(dir, inputs.log_file, log);
    // The log supplies the mode only when the tree could not, so a finished run's
    // FINAL_RESULT.json wins.
    if (have_log && !tree.mode_known && !log.input_mode.empty()) {
        tree.totals.input_mode = log.input_mode;
        tree.totals.use_plate_det = log.use_plate_det == "true";
        tree.mode_known = true;
    }
    if (tree.partial.partial) {
        const std::string folder = unfinished_case(dir);
        // A banner number beyond the frames written names a case that was begun but not recorded:
        // 7 frames and a last banner of 8 of 40 give "case 8 of 40: path". Otherwise the newest
        // folder without a result names the case.
        if (have_log && !log.last_case.empty() && log.last_case_number > frames)
            tree.partial.stopped_case = "case " + std::to_string(log.last_case_number) +
                                        (log.cases >= 0 ? " of " + std::to_string(log.cases) : std::string()) + ": " +
                                        log.last_case;
        else if (!folder.empty())
            tree.partial.stopped_case = "cases/" + folder + " (a case folder without a result)";
        if (have_log) {
            tree.partial.error = log.error;
            tree.partial.planned_frames = log.cases;
        }
    }
    // The log is local, so it is passed by pointer only for this call, and the details copy the
    // strings they need from it.
    tree.details = read_run_details(tree, have_log ? &log : nullptr, inputs.models_dir);
    return tree;
}

std::vector<FrameFacts> frame_facts(const RunTree& tree) {
    // Later frames overwrite earlier ones, so each case name maps to its highest frame index.
    std::map<std::string, size_t> last_frame;
    std::vector<FrameFacts> facts(tree.frames.size());
    for (size_t i = 0; i < tree.frames.size(); ++i) {
        facts[i].case_name = case_name_of(tree.frames[i].image_path);
        last_frame[facts[i].case_name] = i;
    }
    for (size_t i = 0; i < tree.frames.size(); ++i) {
        FrameFacts& f = facts[i];
        f.picture_frame = last_frame.at(f.case_name);
        const auto dir = tree.cases.find(f.case_name);
        const bool pictures = dir != tree.cases.end() && dir->second.kana_fallback_pictures() > 0;
        // Three frames of case "c" at indices 0, 1 and 2, with fallback pictures present: index 2
        // ran, index 0 with an empty kana ran, and index 1 with a kana is unsure. Without
        // pictures, all three did not run.
        if (tree.frames[i].kana.empty() && pictures) f.fallback = KanaFallback::ran;
        else if (f.picture_frame == i) f.fallback = pictures ? KanaFallback::ran : KanaFallback::not_ran;
        else f.fallback = pictures ? KanaFallback::unsure : KanaFallback::not_ran;
    }
    return facts;
}
