/*
 * Checks the accuracy statistics and HTML helpers of the plate report. field_report splits each
 * frame's expected plate text into four fields with split_plate_text and compares them with the
 * fields read for that frame, counting matches per field and ranking confusions; html_escape,
 * url_path and tree_href shape the report's markup and links. frame_facts decides which frame's
 * pictures a case folder holds and whether the kana fallback ran. The last test writes a run tree
 * to disk with write_tree and reads it back with read_run_tree before computing the same report.
 */
#include "field_stats.h"
#include "html_text.h"
#include "tree_builder.h"

#include <gtest/gtest.h>

namespace {
// Builds a frame row from an expected plate, a status and the read fields in the order region,
// class number, kana, serial.
FrameRow frame(const std::string& expected, const std::string& status, const PlateParts& read) {
    FrameRow f;
    f.expected = expected;
    f.status = status;
    f.region = read[0];
    f.class_no = read[1];
    f.kana = read[2];
    f.serial = read[3];
    return f;
}

// Flattens confusions into expected>readxcount strings so a whole ranked list compares in one
// expectation; an empty read leaves nothing between > and x.
std::vector<std::string> listed(const std::vector<Confusion>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.expected + ">" + c.read + "x" + std::to_string(c.count));
    return out;
}
} // namespace

// Any mix of spaces, tabs and line breaks separates fields, but only exactly four fields succeed;
// the parts are compared only when the split succeeds.
TEST(SplitPlateText, FourWhiteSpaceSeparatedFieldsOnly) {
    const struct {
        std::string text;
        bool ok;
        PlateParts parts;
    } cases[] = {
        {"品川 300 あ 12-34", true, {"品川", "300", "あ", "12-34"}},
        {"  品川\t300\r\nあ  12-34 ", true, {"品川", "300", "あ", "12-34"}},
        {"品川 300 あ", false, {}},
        {"品川 300 あ 12 34", false, {}},
        {"品川300あ12-34", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        PlateParts p;
        EXPECT_EQ(split_plate_text(c.text, p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p, c.parts) << c.text;
        }
    }
}

// Frames with an empty or blank expectation are left out, so seven of nine carry one; the last of
// these has no spaces, cannot be split into four fields, and is not compared, leaving six. Only
// the first frame matches on every field. Kana matches only in frames one and six, giving the
// confusions あ>お twice and り read as empty twice.
TEST(FieldReport, CountsMatchesAndConfusionsMostFrequentFirst) {
    const std::vector<FrameRow> frames = {
        frame("品川 300 あ 12-34", "correct", {"品川", "300", "あ", "12-34"}),
        frame("品川 300 あ 12-34", "check", {"品川", "300", "お", "12-34"}),
        frame("品川 300 あ 12-34", "check", {"品川", "800", "お", "12-34"}),
        frame("湘南 555 り 95-93", "check", {"湘南", "555", "", "95-93"}),
        frame("湘南 555 り 95-93", "check", {"", "555", "", "95-98"}),
        frame("会津 513 ゆ 17-66", "check", {"会津", "518", "ゆ", "17-66"}),
        frame("", "unknown", {"x", "y", "z", "w"}),
        frame(" \t", "unknown", {}),
        frame("品川300あ12-34", "check", {"品川", "300", "あ", "12-35"}),
    };
    const FieldReport r = field_report(frames);
    EXPECT_EQ(r.with_expectation, 7);
    EXPECT_EQ(r.compared, 6);
    EXPECT_EQ(r.plates_matched, 1);
    EXPECT_EQ(r.fields[0].matched, 5);
    EXPECT_EQ(r.fields[1].matched, 4);
    EXPECT_EQ(r.fields[2].matched, 2);
    EXPECT_EQ(r.fields[3].matched, 5);
    EXPECT_EQ(listed(r.fields[0].confusions), (std::vector<std::string>{"湘南>x1"}));
    EXPECT_EQ(listed(r.fields[1].confusions), (std::vector<std::string>{"300>800x1", "513>518x1"}));
    EXPECT_EQ(listed(r.fields[2].confusions), (std::vector<std::string>{"あ>おx2", "り>x2"}));
    EXPECT_EQ(listed(r.fields[3].confusions), (std::vector<std::string>{"95-93>95-98x1"}));
}

// With no frames nothing is compared and the confusion lists stay empty.
TEST(FieldReport, EmptyRunHasNothingToCompare) {
    const FieldReport r = field_report({});
    EXPECT_EQ(r.compared, 0);
    EXPECT_TRUE(r.fields[2].confusions.empty());
}

// Only the five markup characters change; UTF-8 text passes through, and an existing entity is
// escaped again rather than kept.
TEST(HtmlEscape, MarkupBytesOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"品川 300", "品川 300"},
        {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out);
}

// Letters, digits, _, . and / stay as they are; other bytes become %XX with upper-case hex, so one
// three-byte kana gives three escapes.
TEST(UrlPath, PercentEncodesAllButUnreservedAndSlash) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"cases/g001_f1/rectified_plate.jpg", "cases/g001_f1/rectified_plate.jpg"},
        {"a b#c?d%e", "a%20b%23c%3Fd%25e"},
        {"a\"<'>&", "a%22%3C%27%3E%26"},
        {"あ", "%E3%81%82"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_path(c.in), c.out);
}

// The link is relative to the folder holding the report and ends with a slash, or is empty when
// report and tree share a folder; a trailing slash or a . component in the tree path changes
// nothing.
TEST(TreeHref, RelativeFromReportFolderToTree) {
    const struct {
        std::string report, tree, href;
    } cases[] = {
        {"out/report.html", "out", ""},
        {"out/report.html", "out/", ""},
        {"/tmp/x/report.html", "/tmp/x/./", ""},
        {"report.html", "out", "out/"},
        {"/tmp/a/b/r.html", "/tmp/run", "../../run/"},
        {"/tmp/run/sub/r.html", "/tmp/run", "../"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree_href(c.report, c.tree), c.href) << c.report << " " << c.tree;
}

// Frames find their case folder by the image file name without its last extension, so three frames
// share dup and a/b.c/e.f.jpg maps to e.f. picture_frame is the index of the last frame using that
// folder, here 2 for all three dup frames.
TEST(FrameFacts, SharedCaseFolderHoldsTheLastFramesPictures) {
    RunTree tree;
    const auto add = [&](const std::string& image, const std::string& kana) {
        FrameRow f;
        f.image_path = image;
        f.kana = kana;
        tree.frames.push_back(f);
    };
    add("x/dup.jpg", "あ");    // parser's kana or the fallback's: the later frame overwrote the pictures
    add("y/dup.jpg", "");      // an empty kana means the fallback ran and found nothing
    add("z/dup.jpg", "さ");    // last user of the folder
    add("solo.jpg", "い");     // own folder without fallback pictures
    add("a/b.c/e.f.jpg", "");  // no folder at all
    // Only dup holds kana_fallback pictures; e.f has no case entry at all.
    tree.cases["dup"] = {"dup", true, {"kana_fallback_a.jpg", "rectified_plate.jpg"}};
    tree.cases["solo"] = {"solo", true, {"rectified_plate.jpg"}};
    // For dup, an empty kana means ran, the last user counts as ran because the folder holds
    // fallback pictures, and the earlier frame with a kana is unsure; a folder without such
    // pictures, or no folder, gives not_ran.
    const auto facts = frame_facts(tree);
    ASSERT_EQ(facts.size(), 5u);
    const struct {
        std::string name;
        size_t picture_frame;
        KanaFallback fallback;
    } want[] = {
        {"dup", 2, KanaFallback::unsure}, {"dup", 2, KanaFallback::ran},     {"dup", 2, KanaFallback::ran},
        {"solo", 3, KanaFallback::not_ran}, {"e.f", 4, KanaFallback::not_ran},
    };
    for (size_t i = 0; i < facts.size(); ++i) {
        EXPECT_EQ(facts[i].case_name, want[i].name) << i;
        EXPECT_EQ(facts[i].picture_frame, want[i].picture_frame) << i;
        EXPECT_EQ(facts[i].fallback, want[i].fallback) << i;
    }
}

// The tree goes through files and is parsed back, so CSV reading is covered too: the g3 frame has
// an empty expectation and is skipped, leaving four compared frames. Frame a/1.jpg read nothing,
// so its serial confusion is 12-34 read as empty; it still ranks after 1-23>1-28, which shows that
// ties are not ordered by first appearance.
TEST(FieldReport, FromATreeOnDisk) {
    TestTree t;
    t.frames = {
        {"g1", "a/1.jpg", "品川 300 あ 12-34", "", "check", "", "", "", "", ""},
        {"g1", "a/2.jpg", "品川 300 あ 12-34", "品川 300 あ 12-34", "correct", "品川", "300", "あ", "12-34", "x:y"},
        {"g2", "b/1.jpg", "足立 500 さ 1-23", "足立 500 ち 1-28", "check", "足立", "500", "ち", "1-28", ""},
        {"g2", "b/2.jpg", "足立 500 さ 1-23", "足立 500 ち 1-23", "check", "足立", "500", "ち", "1-23", ""},
        {"g3", "c/1.jpg", "", "足立", "unknown", "足立", "", "", "", ""},
    };
    t.groups = {{"g1", "品川 300 あ 12-34", "品川 300 あ 12-34", "correct", "品川", "300", "あ", "12-34", "2"},
                {"g2", "足立 500 さ 1-23", "足立 500 ち 1-23", "check", "足立", "500", "ち", "1-23", "2"},
                {"g3", "", "足立", "unknown", "足立", "", "", "", "1"}};
    const fs::path dir = scratch_dir("field_tree") / "run";
    write_tree(dir, t);
    const RunTree tree = read_run_tree(dir.string());
    EXPECT_EQ(tree.totals.frame_total, 5);
    EXPECT_EQ(tree.groups.at(0).frame_count, 2);
    const FieldReport r = field_report(tree.frames);
    EXPECT_EQ(r.with_expectation, 4);
    EXPECT_EQ(r.compared, 4);
    EXPECT_EQ(r.plates_matched, 1);
    EXPECT_EQ((std::array<long, 4>{r.fields[0].matched, r.fields[1].matched, r.fields[2].matched, r.fields[3].matched}),
              (std::array<long, 4>{3, 3, 1, 2}));
    EXPECT_EQ(listed(r.fields[2].confusions), (std::vector<std::string>{"さ>ちx2", "あ>x1"}));
    EXPECT_EQ(listed(r.fields[3].confusions), (std::vector<std::string>{"1-23>1-28x1", "12-34>x1"}));
}
