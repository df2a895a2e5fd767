// The binary on runs that stopped early, with the details of the run, and on
// runs of one frame a group.
#include "tree_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds one frame row in which only the group, image path and status vary. The same fixed plate
// reading fills both the expected and the read columns, with its four parts split out and no OCR
// texts, so a test's frame counts depend on status alone.
TestFrame frame(const std::string& group, const std::string& image, const std::string& status) {
    return {group, image, "品川 300 あ 12-34", "品川 300 あ 12-34", status, "品川", "300", "あ", "12-34", ""};
}

// Builds a group row the way frame() does. frame_count goes in as text because write_tree copies
// every field straight into summary.csv, so group("g1", "correct", 2) gives a frame_count cell of
// "2".
TestGroup group(const std::string& id, const std::string& status, int frames) {
    return {id, "品川 300 あ 12-34", "品川 300 あ 12-34", status, "品川", "300", "あ", "12-34", std::to_string(frames)};
}

// Three finished frames, the run stopped on a fourth (its case folder has no result).
TestTree stopped_tree() {
    // Not finished, so write_tree leaves out summary.csv and FINAL_RESULT.json and writes only
    // frame_summary.csv, with three rows: a and c correct, b check. Cases a, b and c get a
    // rectified picture while d gets only an ROI picture. Once give_results gives a, b and c a
    // result file, d is the one case folder without a result, and the report names it as where the
    // run stopped.
    TestTree t;
    t.finished = false;
    t.frames = {frame("g1", "img/a.jpg", "correct"), frame("g1", "img/b.jpg", "check"),
                frame("g2", "img/c.jpg", "correct")};
    t.pictures = {{"a", {"rectified_plate.jpg"}}, {"b", {"rectified_plate.jpg"}}, {"c", {"rectified_plate.jpg"}},
                  {"d", {"plate_roi.jpg"}}};
    return t;
}

// Writes an empty JSON result for each named case and stamps it at tree_time plus the given
// seconds, so the results have a known order and spacing. It must run after write_tree, which
// wipes the folder and resets every time to tree_time. With {{"a", 10}, {"b", 12}, {"c", 14}} the
// results lie 2 seconds apart.
void give_results(const fs::path& dir, const std::vector<std::pair<std::string, long long>>& results) {
    for (const auto& [name, seconds] : results) {
        spit(dir / "cases" / name / "result.json", "{}\n");
        set_mtime(dir / "cases" / name / "result.json", tree_time + seconds);
    }
}

// A plain substring test: the checks below look for fixed HTML snippets rather than parsing the
// page.
bool has(const std::string& html, const std::string& piece) { return html.find(piece) != std::string::npos; }

} // namespace

// Each case builds a run folder, runs the report on it and checks three things: the exact one-line
// summary on standard output, an empty standard error, and snippets that must or must not appear
// in report.html. Every case here expects frames=3 groups=0 partial, since no group vote exists.
TEST(PlatereportPartial, ReportsTheFramesOfARunThatStopped) {
    // what labels failure messages, make builds the folder, args follow the folder name on the
    // command line, and summary is the exact expected standard output.
    const struct {
        std::string what;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> args;
        std::string summary;
        std::vector<std::string> in_html, not_in_html;
    } cases[] = {
        {"no final files",
         [](const fs::path& d) {
             write_tree(d, stopped_tree());
             give_results(d, {{"a", 1}, {"b", 2}, {"c", 3}});
         },
         {},
         "report=run/report.html frames=3 groups=0 partial\n",
         {"<b>partial run: 3 frames, no group vote</b>", "(no FINAL_RESULT.json)",
          "Stopped at cases/d (a case folder without a result).", "img/a.jpg", "img/b.jpg", "img/c.jpg",
          "No group vote: the run stopped before it.", "Frames correct", "2 of 3", ">not recorded</div>"},
         {"Groups correct", "Error:", "href=\"FINAL_RESULT.json\""}},
        {"final files of an earlier, shorter run",
         [](const fs::path& d) {
             // Writes a finished run of one frame and one group, saves its summary.csv and
             // FINAL_RESULT.json, then writes the stopped three-frame tree. write_tree wipes the
             // folder first, so the saved files are put back afterwards. The final files now count
             // 1 frame while frame_summary.csv has 3, and the report must still treat the run as
             // partial and name those files as left over.
             TestTree old = stopped_tree();
             old.finished = true;
             old.frames.resize(1);
             old.groups = {group("g1", "correct", 1)};
             write_tree(d, old);
             TestTree now = stopped_tree();
             now.finished = false;
             const std::string summary = slurp(d / "summary.csv"), final_result = slurp(d / "FINAL_RESULT.json");
             write_tree(d, now);
             spit(d / "summary.csv", summary);
             spit(d / "FINAL_RESULT.json", final_result);
         },
         {},
         "report=run/report.html frames=3 groups=0 partial\n",
         {"<b>partial run: 3 frames, no group vote</b>",
          "(frame_summary.csv has 3 frames, FINAL_RESULT.json 1 and summary.csv 1 (left by an earlier run))",
          "img/c.jpg"},
         {"Groups correct", "<th>Voted reading</th>"}},
        {"its log in the tree",
         [](const fs::path& d) {
             write_tree(d, stopped_tree());
             // The log's start-up lines give the mode (frame, plate detector on) and a case list
             // of 5. Its last CASE banner, 4 of 5, gives the stop point and its ERROR line gives
             // the error. No results are written here, so the stop point comes from the log alone.
             spit(d / "platebench.log", "[INFO] input_mode=frame\n[INFO] use_plate_det=true\n[INFO] cases=5\n"
                                        "========== CASE 3/5: img/c.jpg group=g2 ==========\n"
                                        "========== CASE 4/5: img/d.jpg group=g2 ==========\n"
                                        "[ERROR] failed to read image: img/d.jpg\n");
         },
         {},
         "report=run/report.html frames=3 groups=0 partial\n",
         {"<b>partial run: 3 frames, no group vote</b>", "; its case list has 5 frames.",
          "Stopped at case 4 of 5: img/d.jpg.", "Error: <span class=\"path\">failed to read image: img/d.jpg</span>",
          "<td>frame, plate detector on</td>", "<td class=\"path\">run/platebench.log</td>"},
         {}},
        {"its log given",
         [](const fs::path& d) {
             write_tree(d, stopped_tree());
             // The log lies beside the run folder, in the working directory, so --log err.txt is
             // found relative to where the report runs. With no use_plate_det line the detector is
             // shown as off.
             spit(d.parent_path() / "err.txt", "[INFO] input_mode=roi\n[ERROR] failed to write file: x\n");
         },
         {"--log", "err.txt"},
         "report=run/report.html frames=3 groups=0 partial\n",
         {"Error: <span class=\"path\">failed to write file: x</span>", "<td>roi, plate detector off</td>"},
         {}},
    };
    // All cases share one working folder. Each case removes run first so nothing of the case
    // before is left, while files outside it, such as err.txt, stay.
    const fs::path work = scratch_dir("partial");
    for (const auto& c : cases) {
        fs::remove_all(work / "run");
        c.make(work / "run");
        // "run" is relative to work, the working directory given to run_command, which is why the
        // summary names run/report.html.
        std::vector<std::string> argv = {PLATEREPORT_BIN, "run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = run_command(argv, work);
        // An ASSERT here ends the whole test at the first case that does not exit with 0, since
        // the checks after it would read a report that may not exist.
        ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.summary) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        const std::string html = slurp(work / "run" / "report.html");
        for (const auto& piece : c.in_html) EXPECT_TRUE(has(html, piece)) << c.what << ": no " << piece;
        for (const auto& piece : c.not_in_html) EXPECT_FALSE(has(html, piece)) << c.what << ": " << piece;
    }
}

// A folder with neither final files nor a frame table is refused with exit 1, one error line and
// no report. Every file written holds a log start-up line, so neither a log-looking file nor a
// case result is enough to pass as a run.
TEST(PlatereportPartial, AFolderThatIsNoRunIsStillRefused) {
    const struct {
        std::string what;
        std::vector<std::string> files;
    } cases[] = {
        {"empty folder", {}},
        {"other files", {"notes.txt", "cases/a/result.json", "run.log"}},
    };
    const fs::path work = scratch_dir("not_a_tree");
    for (const auto& c : cases) {
        fs::remove_all(work / "bad");
        fs::create_directories(work / "bad");
        for (const auto& f : c.files) spit(work / "bad" / f, "[INFO] input_mode=roi\n");
        const CommandResult r = run_command({PLATEREPORT_BIN, "bad"}, work);
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.err, "[ERROR] not a platebench output tree: bad (no FINAL_RESULT.json)\n") << c.what;
        EXPECT_FALSE(fs::exists(work / "bad" / "report.html")) << c.what;
    }
}

TEST(PlatereportDetails, DatePaceVersionModelsAndWhatIsNotRecorded) {
    const fs::path work = scratch_dir("details");
    // Finished this time, with two groups, and pop_back drops d's pictures, so no case folder
    // lacks a result and the run reads as complete.
    TestTree t = stopped_tree();
    t.finished = true;
    t.groups = {group("g1", "check", 2), group("g2", "correct", 1)};
    t.pictures.pop_back();
    write_tree(work / "run", t);
    // Results at 10, 12 and 14 seconds and the final file at 15. The report's span runs from the
    // first result to the final file, and the end shows as a time only because it falls on the
    // same day as the start.
    give_results(work / "run", {{"a", 10}, {"b", 12}, {"c", 14}});
    set_mtime(work / "run" / "FINAL_RESULT.json", tree_time + 15);
    // plate_det.rknn holds 3 bytes and text_rec.rknn none, so the sizes shown are 3 and 0.
    spit(work / "m" / "plate_det.rknn", "abc");
    spit(work / "m" / "text_rec.rknn", "");
    // kept.log sits outside the run folder, so the report sees it only through --log. Of its two
    // [RKNN] lines, one names a model found in m by base name and the other names one absent from
    // m.
    spit(work / "kept.log", "[INFO] input_list=cases.csv\n[INFO] plate_det_thresh=0.4\n[INFO] input_mode=roi\n"
                            "[RKNN] elsewhere/plate_det.rknn\n[RKNN] gone.rknn\n");
    const std::string date = "<th>Date</th><td>2026-12-05 09:00:10 UTC to 09:00:15 UTC";
    // Two frames after the first over the 14 − 10 = 4 seconds between the first and last result
    // give 2 / 4 = 0.50 frames per second.
    const std::string pace = "<th>Frames per second</th><td>0.50 <span class=\"muted\">(2 frames between";
    const std::string version = std::string("<th>Version</th><td>") + PLATEBENCH_VERSION + " ";
    // The first run has no log and no --models, so threshold, case list and models show as not
    // recorded while the mode comes from FINAL_RESULT.json. The second takes those details from
    // kept.log. The third lists every file of m, because no log says which ones were used.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> in_html;
    } cases[] = {
        {{},
         {date, pace, version, "<th>Input mode</th><td>roi, plate detector off</td>",
          "<th>Plate detector threshold</th><td><span class=\"muted\">not recorded</span>",
          "<th>Case list</th><td class=\"path\"><span class=\"muted\">not recorded</span>",
          "<th>Models</th><td><span class=\"muted\">not recorded</span>"}},
        {{"--log", "kept.log", "--models", "m"},
         {date, pace, "<th>Plate detector threshold</th><td>0.4</td>",
          "<th>Case list</th><td class=\"path\">cases.csv</td>",
          // found by its name in --models; the SHA-256 of "abc" begins ba7816bf8f01
          "<td class=\"path\">elsewhere/plate_det.rknn</td><td class=\"num\">3</td><td class=\"path\">ba7816bf8f01</td>",
          "<td class=\"path\">gone.rknn</td><td colspan=\"2\" class=\"muted\">not found here</td>",
          "<th>Log</th><td class=\"path\">kept.log</td>"}},
        {{"--models", "m"},
         {"the files of --models; the run did not record which it used",
          "<td class=\"path\">plate_det.rknn</td><td class=\"num\">3</td><td class=\"path\">ba7816bf8f01</td>",
          "<td class=\"path\">text_rec.rknn</td><td class=\"num\">0</td><td class=\"path\">e3b0c44298fc</td>"}},
    };
    // All cases reuse the same tree and each run overwrites report.html, so every snippet found
    // comes from the current run.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {PLATEREPORT_BIN, "run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = run_command(argv, work);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string html = slurp(work / "run" / "report.html");
        for (const auto& piece : c.in_html) EXPECT_TRUE(has(html, piece)) << c.args.size() << ": no " << piece;
    }
}

// When every group is one frame long, the report shows a note in place of a separate group table.
// One group of two frames brings the group table back, and the rectified plate column is there
// either way.
TEST(PlatereportGroups, OneTableWhenEveryGroupIsOneFrame) {
    const fs::path work = scratch_dir("one_frame_groups");
    const struct {
        std::string what;
        std::vector<TestFrame> frames;
        std::vector<TestGroup> groups;
        bool group_table;
    } cases[] = {
        {"one frame each", {frame("g1", "a.jpg", "correct"), frame("g2", "b.jpg", "check")},
         {group("g1", "correct", 1), group("g2", "check", 1)}, false},
        {"a group of two", {frame("g1", "a.jpg", "correct"), frame("g1", "b.jpg", "check")},
         {group("g1", "correct", 2)}, true},
    };
    for (const auto& c : cases) {
        // A default TestTree is finished, so each case gets both final files. No pictures are
        // written.
        TestTree t;
        t.frames = c.frames;
        t.groups = c.groups;
        write_tree(work / "run", t);
        const CommandResult r = run_command({PLATEREPORT_BIN, "run"}, work);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string html = slurp(work / "run" / "report.html");
        EXPECT_EQ(has(html, "<th>Voted reading</th>"), c.group_table) << c.what;
        EXPECT_EQ(has(html, "One frame per group"), !c.group_table) << c.what;
        EXPECT_TRUE(has(html, "<th>Rectified plate</th>")) << c.what;
    }
}
