/*
 * Rebuilds one run's output tree from the output folders of its shards. read_shard_outputs
 * recomputes which cases each shard had from the full case list and the folder count, checks each
 * shard's frame table row by row against those cases, and records where each case's row lies, the
 * plate fields group reporting needs and the case folders to install. write_merged_run then
 * installs the case folders, copies the rows into one frame table in list order, and writes the
 * group summary and final result. Shard folders must come in shard order, since folder k is
 * checked against the k-th planned set of cases.
 */
#include "shard_merge.h"

#include "frame_table.h"
#include "shard_plan.h"

#include "driver/plate_status.h"
#include "driver/group_report.h"
#include "driver/group_vote.h"
#include "driver/result_files.h"
#include "driver/text_util.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// Fails only when the file cannot be opened; an empty file gives empty content.
bool read_whole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    content = ss.str();
    return true;
}

// The raw value of a member of FINAL_RESULT.json as platebench writes it:
// one member per line, so the value runs to the line's end, less a comma.
std::string json_member(const std::string& json, const std::string& key) {
    // The tag includes the two-space indent, so `  "frame_total": 120,` gives "120"; string values
    // keep their quotes.
    const std::string tag = "  \"" + key + "\": ";
    const size_t at = json.find(tag);
    if (at == std::string::npos) return "";
    const size_t begin = at + tag.size();
    size_t end = json.find('\n', begin);
    if (end == std::string::npos) end = json.size();
    // Only one trailing comma is removed, and only when the value is not empty.
    if (end > begin && json[end - 1] == ',') --end;
    return json.substr(begin, end - begin);
}

struct ShardFacts {
    std::string input_mode; // as written, quotes included
    std::string use_plate_det;
};

[[noreturn]] void foreign(const std::string& dir, size_t line) {
    throw std::runtime_error("shard output does not match its case list: " + dir + " (frame table line " +
                             std::to_string(line) + ")");
}

ShardFacts read_one_shard(const std::vector<CaseItem>& cases, const std::vector<size_t>& mine, int shard,
                          const std::string& dir, MergedRun& run) {
    std::error_code ec;
    std::string table;
    const std::string table_path = dir + "/frame_summary.csv";
    if (!fs::is_directory(dir, ec) || !read_whole(table_path, table))
        throw std::runtime_error("shard output missing: " + dir);
    const CsvRecords records = split_csv_records(table);
    const std::string header = frame_summary_header();
    // The first record must equal the expected header byte for byte and in length, so a longer
    // header that merely starts the same is rejected.
    if (records.records.empty() || table.compare(0, records.records.front().length, header) != 0 ||
        records.records.front().length != header.size())
        foreign(dir, 1);
    // The table text is freed here; write_frame_table reads the rows again from the file by
    // offset.
    table.clear();
    table.shrink_to_fit();

    const size_t found = records.records.size() - 1;
    for (size_t j = 0; j < found; ++j) {
        const CsvRecord& r = records.records[j + 1];
        if (j >= mine.size() || r.fields.size() != kFrameColumns) foreign(dir, j + 2);
        const CaseItem& c = cases[mine[j]];
        // The status is recomputed from the expected text and plate text and must equal the stored
        // one, so a table made from another list or another status rule is rejected.
        if (r.fields[kGroupId] != c.group_id || r.fields[kImagePath] != c.image_path ||
            r.fields[kExpected] != c.expected || r.fields[kStatus] != plate_status(c.expected, r.fields[kPlateText]))
            foreign(dir, j + 2);
        FrameResult& f = run.frames[mine[j]];
        f.group_id = c.group_id;
        f.expected = c.expected;
        f.plate.region = r.fields[kRegion];
        f.plate.class_no = r.fields[kClassNo];
        f.plate.kana = r.fields[kKana];
        f.plate.serial = r.fields[kSerial];
        if (r.fields[kStatus] == "correct") ++run.frame_correct;
        // Rows are stored by list position, not by shard, so the merged table comes out in list
        // order.
        run.rows[mine[j]] = {shard, r.offset, r.length};
    }
    // Fewer rows than cases, or a last record cut short, means the shard stopped before finishing.
    if (found < mine.size() || records.truncated)
        throw std::runtime_error("shard output incomplete: " + dir + " (" + std::to_string(found) + " of " +
                                 std::to_string(mine.size()) + " frames)");

    std::string final_json;
    if (!read_whole(dir + "/FINAL_RESULT.json", final_json) ||
        json_member(final_json, "frame_total") != std::to_string(found))
        throw std::runtime_error("shard output incomplete: " + dir + " (no FINAL_RESULT.json of these frames)");

    // One listing instead of a look-up per case: folders are many.
    std::unordered_set<std::string> present;
    for (const auto& entry : fs::directory_iterator(dir + "/cases", ec))
        if (entry.is_directory(ec)) present.insert(entry.path().filename().string());
    if (ec) throw std::runtime_error("shard output incomplete: " + dir + " (no cases folder)");
    // An empty folder name stands for cases/ itself, which the listing cannot contain, so it
    // always passes; its loose files are installed later with files_only.
    present.insert("");
    // Every case of a folder is in this shard, so the folder is whole here.
    std::unordered_set<std::string> named;
    for (size_t i : mine) {
        const std::string name = case_folder_name(cases[i].image_path);
        // cases/.. is the output folder itself, where the report files are.
        if (name == "..") throw std::runtime_error("image name gives no case folder: " + cases[i].image_path);
        if (!present.count(name))
            throw std::runtime_error("shard output incomplete: " + dir + " (no case folder " + name + ")");
        // Each folder is recorded once, at its first case in list order.
        if (named.insert(name).second) run.case_folders.push_back({dir + "/cases/" + name, name});
    }
    return {json_member(final_json, "input_mode"), json_member(final_json, "use_plate_det")};
}

void fail_write(const fs::path& path) { throw std::runtime_error("failed to write case folder: " + path.string()); }

// Files of `from` replace those of the same name under `to`; others stay, as
// when a run writes into a folder an earlier run left. files_only: `from` is
// a shared folder of which only the loose files belong to the case.
void install_folder(const fs::path& from, const fs::path& to, bool move, bool files_only = false) {
    std::error_code ec;
    // A rename replaces a missing or empty folder and fails on any other.
    if (move && !files_only) {
        // With files_only the folder holds other cases' folders, so it is never renamed whole.
        fs::rename(from, to, ec);
        if (!ec) return;
    }
    fs::create_directories(to, ec);
    if (!fs::is_directory(to, ec)) fail_write(to);
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory(ec)) {
            // In files_only mode subfolders belong to other cases and are left out.
            if (!files_only) install_folder(entry.path(), target, move);
            continue;
        }
        // A move tries a rename per file first and falls back to copying over any existing file
        // when the rename fails.
        if (move) {
            fs::rename(entry.path(), target, ec);
            if (!ec) continue;
        }
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) fail_write(target);
    }
    // An error still set after the loop is reported against the source folder.
    if (ec) fail_write(from);
}

// Each shard's rows are its table's records in list order, so the merged
// table reads every shard table once, front to back.
void write_frame_table(const MergedRun& run, const std::string& path) {
    std::vector<std::ifstream> tables;
    // Every table has been checked to start with the same header, so each reader starts just past
    // it.
    std::vector<size_t> at(run.frame_tables.size(), frame_summary_header().size());
    for (const auto& t : run.frame_tables) {
        tables.emplace_back(t, std::ios::binary);
        tables.back().seekg(static_cast<std::streamoff>(at.front()));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << frame_summary_header();
    std::string row;
    for (const RowPlace& place : run.rows) {
        std::ifstream& in = tables[place.shard];
        row.resize(place.length);
        in.read(row.data(), static_cast<std::streamsize>(place.length));
        // Rows of one shard are consumed back to back, so each recorded offset must equal the read
        // position: with a 200-byte header and a first row of 50 bytes, the next row must sit at
        // 250; any other offset or a short read means the file changed.
        if (at[place.shard] != place.offset || !in)
            throw std::runtime_error("shard output changed while merging: " + run.frame_tables[place.shard]);
        at[place.shard] += place.length;
        out << row;
    }
    out.close();
    if (!out) throw std::runtime_error("failed to write file: " + path);
}

} // namespace

MergedRun read_shard_outputs(const std::vector<CaseItem>& cases, const std::vector<std::string>& shard_dirs) {
    const int n = static_cast<int>(shard_dirs.size());
    // The same assign_shards call split and run use, so the plan matches what each shard was
    // given.
    const std::vector<std::vector<size_t>> plan = shard_cases(assign_shards(cases, n), n);
    MergedRun run;
    run.rows.resize(cases.size());
    run.frames.resize(cases.size());
    for (int k = 0; k < n; ++k) {
        run.frame_tables.push_back(shard_dirs[k] + "/frame_summary.csv");
        const ShardFacts facts = read_one_shard(cases, plan[k], k, shard_dirs[k], run);
        // The surrounding quotes are stripped: "\"frame\"" gives frame; a value shorter than two
        // characters is kept as is.
        const std::string mode = facts.input_mode.size() >= 2 ? facts.input_mode.substr(1, facts.input_mode.size() - 2)
                                                              : facts.input_mode;
        // The first shard sets the mode and detector use; every later shard must agree with both.
        if (k == 0) {
            run.input_mode = mode;
            run.use_plate_det = facts.use_plate_det == "true";
        } else if (mode != run.input_mode || (facts.use_plate_det == "true") != run.use_plate_det) {
            throw std::runtime_error("shard output of another mode: " + shard_dirs[k]);
        }
    }
    return run;
}

int write_merged_run(const MergedRun& run, const std::string& output_dir, bool fail_on_error, bool move_cases,
                     std::ostream& out) {
    ensure_dir(output_dir);
    ensure_dir(output_dir + "/cases");
    // A folder with an empty name is installed files-only into cases/ itself.
    for (const auto& folder : run.case_folders)
        install_folder(folder.from, output_dir + "/cases/" + folder.name, move_cases, folder.name.empty());

    write_frame_table(run, output_dir + "/frame_summary.csv");

    const GroupReport groups = group_report(run.frames);
    write_text_file(output_dir + "/summary.csv", groups.summary_csv);

    RunTotals totals;
    totals.frame_total = static_cast<int32_t>(run.frames.size());
    totals.frame_correct = run.frame_correct;
    // Every frame not counted correct counts as check or failed.
    totals.frame_check_or_failed = totals.frame_total - run.frame_correct;
    totals.group_total = groups.group_total;
    totals.group_correct = groups.group_correct;
    totals.group_check_or_failed = groups.group_check_or_failed;
    write_text_file(output_dir + "/FINAL_RESULT.json",
                    final_result_json(run.input_mode, run.use_plate_det, totals, output_dir));
    out << final_block(run.input_mode, run.use_plate_det, totals, output_dir);
    // Groups alone decide the exit code: 2 only with fail_on_error and at least one group not
    // correct.
    return fail_on_error && totals.group_check_or_failed > 0 ? 2 : 0;
}
