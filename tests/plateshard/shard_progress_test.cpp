/*
 * Tests the progress and failure reporting of shard runs against files and logs built in place.
 * CsvRowCounter counts complete CSV records of a file that grows between calls. frames_done turns
 * ShardWatch entries into one frame total, capping each shard at its list size and, for remote
 * shards, taking a present tar as the whole shard. progress_text formats counts, pace and time
 * left, and ProgressLine decides when to print that text: as log lines or by rewriting one
 * terminal line. find_shard_failure reads the tagged shard log and the job log, and
 * shard_failure_message turns its finding into one sentence.
 */
#include "shard_failure.h"
#include "shard_progress.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Opens in append mode on each call and creates the file when it is absent. The file thus grows
// between counter reads, as a writer's output would.
void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

} // namespace

TEST(CsvRowCounter, CountsRowsAsTheyArriveNotLineFeedsInQuotes) {
    const TempDir tmp("shard_progress_rows");
    const std::string path = tmp.path + "/frame_summary.csv";
    CsvRowCounter counter(path);
    // The header counts as a row. A newline inside quotes does not end a row, and neither do
    // doubled quotes inside a quoted field.
    const struct {
        std::string appended;
        long rows;
    } steps[] = {
        {"", 0}, // not there yet
        {"group_id,image_path\n", 1},
        {"g1,a.png,\"two\nlines\"", 1}, // a row not yet whole
        {"\n", 2},
        {"g2,\"b,\"\"c\"\".png\"\ng3,d.png\n", 4},
        {"", 4},
    };
    for (const auto& s : steps) {
        // The first step leaves the file absent, so a missing file must count 0. The last step
        // appends nothing to an existing file, and the count must hold at 4.
        if (!s.appended.empty() || s.rows > 0) append(path, s.appended);
        EXPECT_EQ(counter.rows(), s.rows) << s.appended;
    }
}

TEST(FramesDone, SumsShardsAndKeepsWhatATarBroughtWhole) {
    const TempDir tmp("shard_progress_done");
    const std::string a = tmp.path + "/a.csv", b = tmp.path + "/b.csv", tar = tmp.path + "/b.tar";
    std::vector<ShardWatch> shards;
    // Each watch pairs a counter with its shard's tar path and list size: 3 frames for a, 4 for b.
    shards.push_back({CsvRowCounter(a), tmp.path + "/a.tar", 3, 0});
    shards.push_back({CsvRowCounter(b), tar, 4, 0});
    EXPECT_EQ(frames_done(shards, false), 0);
    append(a, "header\nrow1\n");
    append(b, "header\n");
    // Header lines are not frames: a has one row and b none, so 1 + 0 = 1.
    EXPECT_EQ(frames_done(shards, false), 1);
    append(a, "row2\nrow3\nrow4\n"); // never more than the shard's list
    // a now has four rows, but its list holds 3, so it counts 3.
    EXPECT_EQ(frames_done(shards, false), 3);
    append(tar, "packed");
    EXPECT_EQ(frames_done(shards, false), 3) << "a tar counts only for remote shards";
    // Taken as remote, the present b.tar counts b's whole list: 3 + 4 = 7.
    EXPECT_EQ(frames_done(shards, true), 7);
}

TEST(ProgressText, PaceAndTimeLeftOnceAFrameIsDone) {
    const struct {
        long done, total;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 300, 5, "progress: 0/300 frames (0%)"},
        {120, 300, 15, "progress: 120/300 frames (40%), 8.0 frames/s, 0:23 left"},
        {299, 300, 100, "progress: 299/300 frames (99%), 3.0 frames/s, 0:00 left"},
        {10, 1000, 10, "progress: 10/1000 frames (1%), 1.0 frames/s, 16:30 left"},
        {0, 0, 0, "progress: 0/0 frames (100%)"},
    };
    // 120 frames in 15 s is 8.0 frames/s, and 180 left at that pace is 22.5 s, shown as 0:23. 299
    // of 300 shows 99%, and 990 left at 1.0 frames/s is 16:30. No pace appears before the first
    // frame, and 0 of 0 counts as 100%.
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.done, c.total, c.seconds), c.text);
}

TEST(ProgressLine, AtMostOnceASecondInPlaceOrOneLineAChange) {
    const struct {
        bool terminal;
        std::string shown;
    } cases[] = {
        {false, "progress: 0/4 frames (0%)\n"
                "progress: 1/4 frames (25%), 1.0 frames/s, 0:03 left\n"
                "progress: 2/4 frames (50%), 0.8 frames/s, 0:03 left\n"
                "progress: 4/4 frames (100%), 1.3 frames/s, 0:00 left\n"},
        {true, "\rprogress: 0/4 frames (0%)\x1b[K"
               "\rprogress: 1/4 frames (25%), 1.0 frames/s, 0:03 left\x1b[K"
               "\rprogress: 1/4 frames (25%), 0.5 frames/s, 0:06 left\x1b[K"
               "\rprogress: 4/4 frames (100%), 1.3 frames/s, 0:00 left\x1b[K\n"},
    };
    // In a log, 0.5 s after a print is too soon. At 1.0 s it prints 1 frame in 1.0 s, at 2.0 s
    // there is no new frame so it waits, and at 2.5 s it prints 2/2.5 = 0.8 frames/s. On a
    // terminal, 2.0 s reprints 0.5 frames/s with 3 left taking 6 s, so 2.5 s falls within a second
    // and is skipped. Terminal text starts with a carriage return and ends with an
    // erase-to-end-of-line sequence, and finish adds the final newline.
    for (const auto& c : cases) {
        std::ostringstream out;
        ProgressLine line(out, c.terminal);
        line.update(0, 4, 0.0);
        line.update(1, 4, 0.5); // under a second after the last
        line.update(1, 4, 1.0);
        line.update(1, 4, 2.0); // no new frame: a terminal's time left moves on, a log waits
        line.update(2, 4, 2.5);
        line.finish(4, 4, 3.0);
        EXPECT_EQ(out.str(), c.shown) << c.terminal;
    }
}

TEST(ShardFailure, NamesTheShardItsCaseAndWhy) {
    // The shard names in list order; a name's position gives the N in "shard N of 3".
    const std::vector<std::string> names = {".ps-x.000", ".ps-x.001", ".ps-x.002"};
    const std::string job_header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
    const struct {
        std::string what, log, job_log, message;
    } cases[] = {
        {"error line of a shard",
         ".ps-x.000\t========== CASE 1/2: img/a.png group=G1 ==========\n"
         ".ps-x.002\t[INFO] cases=2\n"
         ".ps-x.002\t========== CASE 1/2: img/b.png group=G2 ==========\n"
         ".ps-x.002\t========== CASE 2/2: img/c d.png group=G3 ==========\n"
         ".ps-x.002\t[ERROR] failed to read image: img/c d.png\n"
         ".ps-x.000\t[ERROR] a later one\n",
         "", "shard 3 of 3, case img/c d.png: failed to read image: img/c d.png"},
        {"error before the first case", ".ps-x.001\t[ERROR] missing required file: m.onnx\n", "",
         "shard 2 of 3, before its first case: missing required file: m.onnx"},
        {"untagged error lines are parallel's, not a shard's", "[ERROR] something\nparallel: This job failed:\n", "",
         "shard runs failed: parallel exit code 1"},
        {"killed shard from the job log",
         ".ps-x.001\t========== CASE 1/3: img/e.png group=G1 ==========\n",
         job_header + "2\t:\t1.0\t0.1\t0\t0\t-1\t9\tcd /w && pb --input-list \"$w\"/.ps-x.001.csv\n" +
             "1\t:\t1.0\t0.1\t0\t0\t-1\t15\tcd /w && pb --input-list \"$w\"/.ps-x.000.csv\n",
         "shard 2 of 3, case img/e.png: ended by signal 9"},
        {"exit code from the job log", "",
         job_header + "1\t:\t1.0\t0.1\t0\t0\t0\t0\tpb .ps-x.000\n3\t:\t1.0\t0.1\t0\t0\t127\t0\tpb .ps-x.002\n",
         "shard 3 of 3, before its first case: exit code 127"},
        {"nothing to tell", "", job_header, "shard runs failed: parallel exit code 1"},
    };
    // Log lines carry the shard name and a tab. The first tagged error wins, and its case is that
    // shard's last CASE header, taken up to group= even when the path holds a space. Untagged
    // lines are ignored. Otherwise a job log row with a nonzero signal or exit value names the
    // shard whose name is in its command. With nothing found, the message falls back to the third
    // argument, parallel's exit code; the second argument is the shard count.
    for (const auto& c : cases)
        EXPECT_EQ(shard_failure_message(find_shard_failure(names, c.log, c.job_log), 3, 1), c.message) << c.what;
}
