/*
 * Checks the report's helper functions with no files involved: the SHA-256 hash against known
 * digests and fed in pieces, the run log parser, the test that tells a run log from other text,
 * the frames-per-second figure taken from result times, and the UTC time formatting. Each test
 * feeds fixed inputs and compares exact outputs.
 */
#include "run_details.h"
#include "run_log.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Sha256, KnownVectors) {
    // SHA-256 pads with one 0x80 byte and an 8-byte length. So 55 + 1 + 8 = 64 fills one block, 56
    // bytes need a second, and a 64-byte message leaves the padding a block of its own.
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Lengths at the padding's edges: the length fits the last block, just does not, one whole block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    Sha256 h;
    const std::string piece(1001, 'a');
    // Even i gives 1001 bytes and odd i gives 999, so 500 × 1001 + 500 × 999 = 1,000,000 bytes of
    // 'a' arrive in pieces that are never a multiple of 64. The digest must equal the one for the
    // whole million-byte message.
    for (int i = 0; i < 1000; ++i) h.update(piece.data(), i % 2 ? 999 : 1001);
    EXPECT_EQ(h.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(RunLog, ReadsStartUpModelsLastCaseAndError) {
    const std::string text = "[INFO] input_list=cases.csv\n"
                             "[INFO] plate_det_thresh=0.4\n"
                             "[INFO] input_mode=frame\n[INFO] use_plate_det=true\n[INFO] cases=3\n"
                             "[RKNN] models/rknn/plate_det.rknn\n  input[0] name=x dims=[1,3,640,640]\n"
                             "[RKNN] models/rknn/ppocrv6_rec.rknn\n"
                             "========== CASE 1/3: img/a b.jpg group=g1 ==========\n"
                             "[KANA_FALLBACK] ...\n"
                             "========== CASE 2/3: img/c.jpg group=g=2 ==========\n"
                             "[ERROR] failed to read image: img/c.jpg\n"
                             "[ERROR] a second error\n";
    // What the expectations pin down: the indented input line after an RKNN line is not a model, a
    // CASE banner's path keeps its space and ends at " group=", the last banner gives the last
    // case and its number, and only the first ERROR line is kept.
    const RunLog log = parse_run_log(text, "run.log");
    EXPECT_EQ(log.input_mode, "frame");
    EXPECT_EQ(log.use_plate_det, "true");
    EXPECT_EQ(log.cases, 3);
    EXPECT_EQ(log.input_list, "cases.csv");
    EXPECT_EQ(log.plate_det_thresh, "0.4");
    EXPECT_EQ(log.models, (std::vector<std::string>{"models/rknn/plate_det.rknn", "models/rknn/ppocrv6_rec.rknn"}));
    EXPECT_EQ(log.last_case, "img/c.jpg");
    EXPECT_EQ(log.last_case_number, 2);
    EXPECT_EQ(log.error, "failed to read image: img/c.jpg");
}

TEST(RunLog, TellsARunLogFromOtherText) {
    const struct {
        std::string text;
        bool log;
    } cases[] = {
        {"[INFO] input_mode=roi\n", true},
        {"noise\n========== CASE 1/1: a.jpg group= ==========\n", true},
        {"[INFO] shards=2 split_ms=1\n", false},
        {"build finished\n", false},
        {"", false},
    };
    // A start-up [INFO] line or a CASE banner marks a run log. An [INFO] shards= line does not,
    // and neither does empty text.
    for (const auto& c : cases) EXPECT_EQ(looks_like_run_log(c.text), c.log) << c.text;
}

TEST(RunPace, FramesAfterTheFirstOverTheSpan) {
    const struct {
        std::vector<double> times;
        double fps;
        long timed;
    } cases[] = {
        {{}, 0, 0},
        {{100}, 0, 0},
        {{100, 100.5, 100.9}, 0, 0}, // under a second: the times do not tell
        {{100, 101.5, 102.5}, 0.8, 2},
        {{100, 102}, 0.5, 1},
        {{104, 100, 101, 102, 103}, 1.0, 4},
        {{100, -1, 110, 105}, 0.2, 2}, // a frame without a result file is left out
    };
    for (const auto& c : cases) {
        // The pace is the frames after the first divided by the span from the earliest to the
        // latest time, in any order, with negative times dropped. For example, {100, -1, 110, 105}
        // keeps three times, and 2 frames over 10 s gives 0.2. A span under a second gives 0.
        const RunPace pace = run_pace(c.times);
        EXPECT_DOUBLE_EQ(pace.frames_per_second, c.fps) << c.times.size();
        EXPECT_EQ(pace.timed_frames, c.timed) << c.times.size();
    }
}

TEST(UtcTime, WholeDateOrTimeOfTheSameDay) {
    // With a second argument, only the time is shown when both values fall on the same UTC day.
    // 3723 s is 1 h 2 min 3 s later, while 86400 s later is the next day and brings the date back.
    EXPECT_EQ(utc_time(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(utc_time(1796461200), "2026-12-05 09:00:00 UTC");
    EXPECT_EQ(utc_time(1796461200 + 3723, 1796461200), "10:02:03 UTC");
    EXPECT_EQ(utc_time(1796461200 + 86400, 1796461200), "2026-12-06 09:00:00 UTC");
}
