/*
 * Unit checks for the report layer: plate_status grades a read plate against the expected one,
 * vote_string and vote_group pick each plate field of a group from its frames, and the rendering
 * functions turn frame and group results into text, JSON, CSV rows and the closing run block.
 * Every test builds its inputs in memory and compares whole output strings, so a change in field
 * order, quoting or spacing fails here. The last test draws corner markers for a blank region and
 * probes single pixels.
 */
#include "driver/frame_pipeline.h"
#include "driver/plate_status.h"
#include "driver/group_vote.h"
#include "driver/result_files.h"

#include <gtest/gtest.h>

namespace {
// The image path is derived from the group, so group "G" gives "img/G.jpg"; the expected records
// below spell that path out.
FrameResult frame(const std::string& group, const std::string& expected, PlateFields p) {
    FrameResult f;
    f.image_path = "img/" + group + ".jpg";
    f.group_id = group;
    f.expected = expected;
    f.plate = p;
    return f;
}
} // namespace

// An empty expected string gives "unknown" whatever was read. Space, tab, CR and LF are dropped
// before comparing, so "品川300あ12-34" is correct. The hyphen is kept, so "1234" against "12-34" is
// check. The escaped bytes in the sixth case are not one of those four, and an empty reading
// against a non-empty expectation is check, not unknown.
TEST(PlateStatus, WhiteSpaceInsensitiveOnlyForSpaceTabCrLf) {
    const struct {
        std::string expected, read, status;
    } cases[] = {
        {"", "品川 300 あ 12-34", "unknown"},
        {"", "", "unknown"},
        {"品川 300 あ 12-34", "品川300あ12-34", "correct"},
        {"品川\t300\r\nあ 12-34", "品川 300 あ 12-34", "correct"},
        {"品川 300 あ 1234", "品川 300 あ 12-34", "check"},
        {"品川\xE3\x80\x80" "300", "品川300", "check"},
        {"x", "", "check"},
    };
    // The message is the expected string because several rows share the same reading.
    for (const auto& c : cases) EXPECT_EQ(plate_status(c.expected, c.read), c.status) << c.expected;
}

// Empty strings are never counted, so an empty list and an all-empty list both give "". In {"さ",
// "あ", ""} each non-empty value has one vote and the smaller wins, and "123" beats "124" the same
// way.
TEST(VoteString, MostFrequentNonEmptyTiesToSmallest) {
    const struct {
        std::vector<std::string> values;
        std::string winner;
    } cases[] = {
        {{}, ""},
        {{"", "", ""}, ""},
        {{"あ", "さ", "さ"}, "さ"},
        {{"さ", "あ", ""}, "あ"},
        {{"", "", "x"}, "x"},
        {{"124", "123"}, "123"},
    };
    for (const auto& c : cases) EXPECT_EQ(vote_string(c.values), c.winner);
}

TEST(VoteGroup, FieldsVotedIndependently) {
    // An empty frame list is not an error: the group simply has no frames and an empty plate.
    EXPECT_EQ(vote_group({}).frame_count, 0);
    EXPECT_EQ(vote_group({}).plate.plate_text, "");

    // Region comes only from the first frame and serial only from the second, so the winners mix
    // frames. Expected is "other" in two of three frames yet the first frame's value is kept, so
    // expected is not voted. The full-plate field is empty everywhere, so plate_text is rebuilt
    // from the four fields: "品川" + " " + "" + " " + "" + " " + "12-34".
    const GroupResult g = vote_group({
        frame("G", "品川 300 あ 12-34", {"品川", "", "", "", ""}),
        frame("G", "other", {"", "", "", "12-34", ""}),
        frame("G", "other", {"", "", "", "", ""}),
    });
    EXPECT_EQ(g.group_id, "G");
    EXPECT_EQ(g.expected, "品川 300 あ 12-34");
    EXPECT_EQ(g.frame_count, 3);
    EXPECT_EQ(g.plate.plate_text, "品川   12-34") << "empty middle fields keep their spaces";

    // The serial 12-35 has two votes against one for 12-34, so it wins; the other fields agree in
    // every frame.
    const GroupResult majority = vote_group({
        frame("H", "", {"品川", "300", "あ", "12-34", ""}),
        frame("H", "", {"品川", "300", "あ", "12-35", ""}),
        frame("H", "", {"品川", "300", "あ", "12-35", ""}),
    });
    EXPECT_EQ(majority.plate.plate_text, "品川 300 あ 12-35");
}

TEST(ResultFiles, RecordsInTheirOwnMemberOrder) {
    // The quote in the group and the backslash in expected test escaping in all three formats.
    FrameResult f = frame("G\"1", "a\\b", {"品川", "300", "あ", "12-34", "品川 300 あ 12-34"});
    // Each text is written as name:text, and the texts are joined with " / " in list order.
    f.texts = {{"original_full", "品川300,あ"}, {"gray_upper_row", "品川300"}};
    EXPECT_EQ(result_txt(f, "check"),
              "group_id: G\"1\nimage_path: img/G\"1.jpg\nexpected: a\\b\n"
              "ocr_texts: original_full:品川300,あ / gray_upper_row:品川300\n"
              "region: 品川\nclass_no: 300\nkana: あ\nserial: 12-34\n"
              "final_plate_number: 品川 300 あ 12-34\nstatus: check\n");
    // JSON escapes both the quote and the backslash and puts final_plate_number before the four
    // fields, unlike the text record.
    EXPECT_EQ(result_json(f, "check"),
              "{\n"
              "  \"group_id\": \"G\\\"1\",\n"
              "  \"image_path\": \"img/G\\\"1.jpg\",\n"
              "  \"expected\": \"a\\\\b\",\n"
              "  \"final_plate_number\": \"品川 300 あ 12-34\",\n"
              "  \"region\": \"品川\",\n"
              "  \"class_no\": \"300\",\n"
              "  \"kana\": \"あ\",\n"
              "  \"serial\": \"12-34\",\n"
              "  \"ocr_texts\": \"original_full:品川300,あ / gray_upper_row:品川300\",\n"
              "  \"status\": \"check\"\n"
              "}\n");
    // CSV quotes only fields that need it and doubles the inner quote: the group and path are
    // quoted, "a\b" stays bare, and the OCR texts are quoted for their comma.
    EXPECT_EQ(frame_summary_row(f, "check"),
              "\"G\"\"1\",\"img/G\"\"1.jpg\",a\\b,品川 300 あ 12-34,check,品川,300,あ,12-34,"
              "\"original_full:品川300,あ / gray_upper_row:品川300\"\n");

    const FrameResult empty = frame("E", "", {});
    // With an empty plate and no texts the row still has all ten columns: nine commas.
    EXPECT_EQ(frame_summary_row(empty, "unknown"), "E,img/E.jpg,,,unknown,,,,,\n");
}

TEST(GroupReports, RowJsonAndBlock) {
    GroupResult g;
    g.group_id = "G,1";
    g.expected = "品川 300 あ 12-34";
    g.plate = {"品川", "300", "あ", "12-34", "品川 300 あ 12-34"};
    g.frame_count = 3;
    // The comma in the group id forces quotes, and the row ends with frame_count.
    EXPECT_EQ(group_summary_row(g, "correct"),
              "\"G,1\",品川 300 あ 12-34,品川 300 あ 12-34,correct,品川,300,あ,12-34,3\n");
    // In order: frame total, frame correct, frame check-or-failed, then the same three for groups,
    // as the block below shows.
    RunTotals t{5, 3, 2, 2, 1, 1};
    // The bool prints as true, and the summary path is the output directory plus "/summary.csv",
    // unquoted even with a space.
    EXPECT_EQ(final_block("frame", true, t, "out dir"),
              "========== FINAL_RESULT ==========\n"
              "input_mode=frame use_plate_det=true\n"
              "frame_total=5 frame_correct=3 frame_check_or_failed=2\n"
              "group_total=2 group_correct=1 group_check_or_failed=1\n"
              "summary=out dir/summary.csv\n");
    // Only substrings are checked. The bool is a bare JSON literal and the quote in the directory
    // is escaped.
    const std::string json = final_result_json("frame", true, t, "o\"d");
    EXPECT_NE(json.find("  \"use_plate_det\": true,\n  \"frame_total\": 5,\n"), std::string::npos);
    EXPECT_NE(json.find("  \"summary_csv\": \"o\\\"d/summary.csv\"\n}\n"), std::string::npos);
}

TEST(CornerDebug, RoundsHalfToEvenAndDrawsCirclesAndLines) {
    // The region is 40 rows by 60 columns, all black.
    const cv::Mat roi(40, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    const std::vector<cv::Point2f> corners = {{10.5f, 10.5f}, {49.5f, 10.f}, {49.5f, 29.5f}, {10.f, 29.5f}};
    const cv::Mat debug = draw_corner_debug(roi, corners);
    // reshape(1) makes the three-channel Mat single-channel so countNonZero accepts it. Zero
    // proves the drawing went onto a copy.
    EXPECT_EQ(cv::countNonZero(roi.reshape(1)), 0) << "the region itself stays untouched";
    // (10.5, 10.5) rounds to (10, 10) and (49.5, 10) to (50, 10). Circle 0
    // lies under both its lines; circle 1 over the line entering it.
    EXPECT_EQ(debug.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(debug.at<cv::Vec3b>(10, 47), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(debug.at<cv::Vec3b>(10, 53), cv::Vec3b(0, 0, 255));
    // Five columns right of corner 1, at (50, 10), the pixel is black, so no marker or line
    // reaches that far.
    EXPECT_EQ(debug.at<cv::Vec3b>(10, 55), cv::Vec3b(0, 0, 0));
}
