// Merging shard outputs built by hand: tables in list order and voted across
// shards, case folders, and every way a shard output can be unfit.
#include "shard_merge.h"
#include "temp_dir.h"

#include "driver/plate_status.h"
#include "driver/group_report.h"
#include "driver/group_vote.h"
#include "driver/result_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, so a
// missing file makes the comparisons below fail instead of throwing.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parent folders are created first because an ofstream does not create them. The file is then
// truncated and written as raw bytes.
void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

FrameResult frame(const std::string& path, const std::string& expected, const std::string& group,
                  const std::string& serial) {
    // Every frame reads 品川 300 あ and differs only in its serial. The serial also appears in quotes
    // inside the original_full reading.
    FrameResult f{path, expected, group, {}, {{"original_full", "品川,300 \"" + serial + "\""}}};
    f.plate = {"品川", "300", "あ", serial, ""};
    // plate_text is composed from the fields just set. Each status below comes from comparing the
    // expected text with this composed reading.
    f.plate.plate_text = compose_plate_text(f.plate);
    return f;
}

// The list below, split in two: group A alone in shard 0, B and C in shard 1.
const std::vector<FrameResult> kFrames = {
    frame("img/a1.jpg", "品川 300 あ 12-34", "A", "12-34"),
    frame("img/b1.jpg", "", "B", "56-78"),
    frame("img/a2.jpg", "品川 300 あ 12-34", "A", "99-99"),
    frame("img/c1.jpg", "品川300あ11-11", "C", "22-22"),
};
// These are indexes into kFrames. The merged table must come back in list order a1, b1, a2, c1,
// which interleaves the rows of the two shards.
const std::vector<std::vector<size_t>> kShards = {{0, 2}, {1, 3}};

std::vector<CaseItem> list_cases() {
    std::vector<CaseItem> cases;
    // This is the case list that the merge checks each shard's rows against, in kFrames order.
    for (const auto& f : kFrames) cases.push_back({f.image_path, f.expected, f.group_id});
    return cases;
}

// What platebench leaves in a shard's output folder.
void write_shard(const std::string& dir, const std::vector<size_t>& mine, const std::string& mode = "roi") {
    // Rows follow the header in the shard's own order. Each row carries the status plate_status
    // gives for its expected text and its reading.
    std::string table = frame_summary_header();
    std::vector<FrameResult> frames;
    RunTotals t;
    for (size_t i : mine) {
        const FrameResult& f = kFrames[i];
        const std::string status = plate_status(f.expected, f.plate.plate_text);
        table += frame_summary_row(f, status);
        // Case folders are named by image stem, so img/a1.jpg lands in cases/a1.
        const std::string base = fs::path(f.image_path).stem().string();
        put(dir + "/cases/" + base + "/result.txt", result_txt(f, status));
        // The picture's content names its source image, so the tests can tell which shard's file
        // reached which merged folder.
        put(dir + "/cases/" + base + "/plate_roi.jpg", "picture of " + f.image_path);
        frames.push_back(f);
        // Any status other than correct counts toward frame_check_or_failed.
        ++(status == "correct" ? t.frame_correct : t.frame_check_or_failed);
    }
    put(dir + "/frame_summary.csv", table);
    // These group figures cover only this shard's frames. The merged summary is expected to match
    // a report recomputed over all four frames.
    const GroupReport g = group_report(frames);
    put(dir + "/summary.csv", g.summary_csv);
    // frame_total is the number of frames actually written. A FINAL_RESULT.json whose frame_total
    // differs from its table is rejected in NamesTheFirstUnfitShard.
    t.frame_total = static_cast<int32_t>(frames.size());
    t.group_total = g.group_total;
    // The mode goes into the final record. Rewriting shard 1 with frame mode produces the
    // another-mode case.
    put(dir + "/FINAL_RESULT.json", final_result_json(mode, false, t, dir));
}

class ShardMerge : public testing::Test {
protected:
    void SetUp() override {
        // Shard k is written into folder s<k>, and dirs keeps the order of kShards. A swapped
        // order is rejected, as NamesTheFirstUnfitShard shows.
        for (size_t k = 0; k < kShards.size(); ++k) {
            dirs.push_back(tmp.file("s" + std::to_string(k)));
            write_shard(dirs.back(), kShards[k]);
        }
    }
    // The folder is named after the running test, so each test's shard and merge folders stay
    // apart.
    TempDir tmp{"shard_merge_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())};
    std::vector<std::string> dirs;
};

} // namespace

TEST_F(ShardMerge, WritesOneRunsTablesFromShards) {
    const MergedRun run = read_shard_outputs(list_cases(), dirs);
    std::ostringstream out;
    const std::string merged = tmp.file("out");
    // With the third argument true the return is 2 because group C is not correct. The same run
    // written with it false returns 0.
    EXPECT_EQ(write_merged_run(run, merged, true, false, out), 2) << "group C is not correct";

    // The expected files are built from all four frames at once, as one unsharded run would
    // compute them, without going through the merge code.
    std::string table = frame_summary_header();
    RunTotals t;
    for (const auto& f : kFrames) {
        const std::string status = plate_status(f.expected, f.plate.plate_text);
        table += frame_summary_row(f, status);
        ++(status == "correct" ? t.frame_correct : t.frame_check_or_failed);
    }
    const GroupReport groups = group_report(kFrames);
    t.frame_total = 4;
    t.group_total = groups.group_total;
    t.group_correct = groups.group_correct;
    t.group_check_or_failed = groups.group_check_or_failed;
    EXPECT_EQ(slurp(merged + "/frame_summary.csv"), table);
    EXPECT_EQ(slurp(merged + "/summary.csv"), groups.summary_csv);
    // Group A has serials 12-34 and 99-99, one vote each. The tie resolves to 12-34, which matches
    // the expected text, so A is correct over its 2 frames.
    EXPECT_NE(groups.summary_csv.find("A,品川 300 あ 12-34,品川 300 あ 12-34,correct,品川,300,あ,12-34,2\n"),
              std::string::npos)
        << "A's serial votes over both its frames: the tie goes to the smaller\n" << groups.summary_csv;
    EXPECT_EQ(slurp(merged + "/FINAL_RESULT.json"), final_result_json("roi", false, t, merged));
    // The text printed to out must equal the final block a single run would print for the same
    // totals and folder.
    EXPECT_EQ(out.str(), final_block("roi", false, t, merged));
    EXPECT_EQ(slurp(merged + "/cases/c1/plate_roi.jpg"), "picture of img/c1.jpg");
    // With the fourth argument false, the shard's files stay where they were.
    EXPECT_TRUE(fs::exists(dirs[1] + "/cases/c1/plate_roi.jpg")) << "a merge copies";
    // A second write into the already filled merged folder still succeeds, here returning 0 with
    // the third argument false.
    EXPECT_EQ(write_merged_run(run, merged, false, false, out), 0);
}

// With the fourth argument true files are moved. A file the shards also have is replaced, one they
// lack is kept, and the source case folder disappears.
TEST_F(ShardMerge, MovingLeavesEarlierFilesOfAFolderAsARunWould) {
    const std::string merged = tmp.file("out");
    put(merged + "/cases/a1/old_only.jpg", "from an earlier run");
    put(merged + "/cases/a1/plate_roi.jpg", "from an earlier run");
    std::ostringstream out;
    write_merged_run(read_shard_outputs(list_cases(), dirs), merged, false, true, out);
    EXPECT_EQ(slurp(merged + "/cases/a1/old_only.jpg"), "from an earlier run");
    EXPECT_EQ(slurp(merged + "/cases/a1/plate_roi.jpg"), "picture of img/a1.jpg");
    EXPECT_EQ(slurp(merged + "/cases/b1/plate_roi.jpg"), "picture of img/b1.jpg");
    EXPECT_FALSE(fs::exists(dirs[1] + "/cases/b1")) << "moved, not copied";
}

TEST_F(ShardMerge, NamesTheFirstUnfitShard) {
    // Reads a file, passes its text through the edit, and writes the result back in place.
    const auto rewrite = [](const std::string& path, const std::function<std::string(std::string)>& edit) {
        put(path, edit(slurp(path)));
    };
    // Replaces only the first occurrence; text without it comes back unchanged.
    const auto replace = [](std::string s, const std::string& from, const std::string& to) {
        const size_t at = s.find(from);
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    // Each entry spoils the second shard's output in one way and gives the exact error expected
    // from reading it.
    const struct {
        const char* what;
        std::function<void(std::vector<std::string>&)> spoil;
        std::string message; // %1: the second shard's folder, wherever it is given
    } table[] = {
        {"no folder", [](auto& d) { fs::remove_all(d[1]); }, "shard output missing: %1"},
        {"no frame table", [](auto& d) { fs::remove(d[1] + "/frame_summary.csv"); }, "shard output missing: %1"},
        {"stopped after one frame",
         [&](auto& d) {
             // Keeps the header and the first row, because the cut ends just after the second
             // newline.
             rewrite(d[1] + "/frame_summary.csv",
                     [](std::string s) { return s.substr(0, s.find('\n', s.find('\n') + 1) + 1); });
         },
         "shard output incomplete: %1 (1 of 2 frames)"},
        {"last row cut short",
         [&](auto& d) {
             // Dropping the last three bytes removes the final newline, so the unfinished c1 row
             // is not counted and only b1 remains.
             rewrite(d[1] + "/frame_summary.csv", [](std::string s) { return s.substr(0, s.size() - 3); });
         },
         "shard output incomplete: %1 (1 of 2 frames)"},
        {"another list's case",
         [&](auto& d) {
             // Renames b1 in row 2, so that row names a case the list does not hold at that place.
             rewrite(d[1] + "/frame_summary.csv", [&](std::string s) { return replace(s, "img/b1.jpg", "img/z.jpg"); });
         },
         "shard output does not match its case list: %1 (frame table line 2)"},
        {"an extra row",
         [&](auto& d) {
             rewrite(d[1] + "/frame_summary.csv", [](std::string s) { return s + s.substr(s.rfind("B,")); });
         },
         "shard output does not match its case list: %1 (frame table line 4)"},
        {"a status the reading does not give",
         [&](auto& d) {
             // Only the c1 row has status check. Claiming correct contradicts the status computed
             // from its expected text and reading.
             rewrite(d[1] + "/frame_summary.csv", [&](std::string s) { return replace(s, ",check,", ",correct,"); });
         },
         "shard output does not match its case list: %1 (frame table line 3)"},
        {"no frame table header",
         [&](auto& d) {
             rewrite(d[1] + "/frame_summary.csv", [&](std::string s) { return replace(s, "group_id,", "group,"); });
         },
         "shard output does not match its case list: %1 (frame table line 1)"},
        {"shards in another order", [](auto& d) { std::swap(d[0], d[1]); },
         "shard output does not match its case list: %1 (frame table line 2)"},
        {"one shard too many", [&](auto& d) { d.push_back(d[1]); },
         "shard output does not match its case list: %1 (frame table line 3)"},
        {"no final record", [](auto& d) { fs::remove(d[1] + "/FINAL_RESULT.json"); },
         "shard output incomplete: %1 (no FINAL_RESULT.json of these frames)"},
        {"a final record of another run",
         [&](auto& d) {
             // A frame_total of 5 cannot belong to a shard whose table holds 2 frames.
             rewrite(d[1] + "/FINAL_RESULT.json",
                     [&](std::string s) { return replace(s, "\"frame_total\": 2", "\"frame_total\": 5"); });
         },
         "shard output incomplete: %1 (no FINAL_RESULT.json of these frames)"},
        {"a case folder gone", [](auto& d) { fs::remove_all(d[1] + "/cases/c1"); },
         "shard output incomplete: %1 (no case folder c1)"},
        {"another input mode", [](auto& d) { write_shard(d[1], kShards[1], "frame"); },
         "shard output of another mode: %1"},
    };
    for (const auto& t : table) {
        dirs.clear();
        // Empties the temp folder and rebuilds both shards, so each spoil starts from unspoiled
        // outputs. dirs is cleared first because SetUp appends to it.
        for (const auto& e : fs::directory_iterator(tmp.path)) fs::remove_all(e.path());
        SetUp();
        // The spoil works on a copy, so dirs[1] still names the second shard's own folder for the
        // expected message, even after a swap or a duplicated entry.
        std::vector<std::string> d = dirs;
        t.spoil(d);
        std::string want = t.message;
        want.replace(want.find("%1"), 2, dirs[1]);
        try {
            read_shard_outputs(list_cases(), d);
            ADD_FAILURE() << t.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), want) << t.what;
        }
    }
}
