/*
 * Pins down how OCR readings of a Japanese licence plate become field votes and then one parsed
 * plate. tally_plate_votes turns each (source, text) reading into weighted votes for region, class
 * number, kana and serial, and the source name changes the weights; parse_jp_plate picks a winner
 * per field from those votes and joins the winners into plate_text. The lower-level helpers
 * extract_digit_runs, runs_after_filler, digits_only and format_serial are checked directly, since
 * the tally rules rest on them. Every check compares exact vote tables or strings, so any change
 * to a weight or a rule shows up here.
 */
#include "parse/plate_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Region words shared by most tests; neither contains the other, so neither hides the other.
const std::vector<std::string> kWords = {"品川", "横浜"};

// Tallies one reading against kWords, so each expected table shows the votes of that single source
// alone.
PlateVotes tally_one(const std::string& source, const std::string& text) {
    return tally_plate_votes({{source, text}}, kWords);
}

} // namespace

// A full-frame reading with all four fields votes for each field, and the three-digit class number
// also leaks one vote into the serial table, which the short-serial cases further down depend on.
TEST(PlateVotes, FullCandidateWithEveryField) {
    const PlateVotes v = tally_one("original_full", "品川 300 あ 12-34");
    EXPECT_EQ(v.region, (VoteTable{{"品川", 2}}));
    EXPECT_EQ(v.kana, (VoteTable{{"あ", 2}}));
    EXPECT_EQ(v.class_no, (VoteTable{{"300", 8}}));
    EXPECT_EQ(v.serial, (VoteTable{{"12-34", 15}, {"300", 1}}));
}

// The same text 1234 scores a different serial total for each source, so this table fixes the
// weight of each source name; in every row the four-digit run is written as 12-34.
TEST(PlateVotes, SourceWeightsShowInFourDigitSerialVote) {
    const struct { const char* source; int32_t total; } cases[] = {
        {"original_det_crop_0", 7},
        {"gray_full", 8},
        {"clahe_upper_row", 10},
        {"sharpen_lower_row", 9},
        {"up2x_serial_area", 10},
        {"full_upper_row", 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tally_one(c.source, "1234").serial, (VoteTable{{"12-34", c.total}})) << c.source;
}

// The row suffix decides how a lone three-digit run counts: mostly class number on upper_row,
// mostly serial on lower_row and serial_area, one vote each on full. A run longer than four digits
// gives its last four as serial (1234567 gives 45-67), and a single digit votes nothing. A
// two-digit run before a filler is dropped (12・34, 宮城55Kに・604) while the run after the filler
// becomes a serial.
TEST(PlateVotes, DigitRunRules) {
    const struct {
        const char* source;
        const char* text;
        // An empty table means that field got no vote at all from the reading.
        VoteTable class_no;
        VoteTable serial;
    } cases[] = {
        {"a_upper_row", "300", {{"300", 8}}, {{"300", 1}}},
        {"a_lower_row", "300", {{"300", 1}}, {{"300", 8}}},
        {"a_serial_area", "300", {{"300", 1}}, {{"300", 8}}},
        {"a_full", "300", {{"300", 1}}, {{"300", 1}}},
        {"a_full", "12-34", {}, {{"12-34", 8}}},
        {"a_full", "300・1234567", {{"300", 8}}, {{"45-67", 12}, {"300", 1}}},
        {"a_full", "300・123", {{"300", 8}}, {{"123", 8}, {"300", 1}}},
        {"a_full", "宮城55Kに・604", {}, {{"604", 8}}},
        {"a_full", "12・34", {}, {{"34", 8}}},
        {"a_full", "3001・12", {}, {{"30-01", 8}, {"12", 8}}},
        {"a_full", "7", {}, {}},
        {"a_full", "品川", {}, {}},
    };
    for (const auto& c : cases) {
        const PlateVotes v = tally_one(c.source, c.text);
        EXPECT_EQ(v.class_no, c.class_no) << c.source << " " << c.text;
        EXPECT_EQ(v.serial, c.serial) << c.source << " " << c.text;
    }
}

// A run that follows the filler ・ counts as a short serial even with fewer than four digits, but
// the filler must sit directly before the digits: ぬ・-80 votes nothing while ぬ-・80 votes 80. Dashes
// inside such a run are dropped (・1-23 gives 123), a whole four-digit run keeps its 12-34 form,
// and five digits give their last four, 23-45. Fillers with no digits after them, a digit followed
// by a filler, and ぬ80 without any filler all vote nothing.
TEST(PlateVotes, DigitsAfterFillersVoteAShortSerial) {
    const struct {
        const char* source;
        const char* text;
        VoteTable serial;
    } cases[] = {
        {"a_lower_row", "ぬ・・80", {{"80", 9}}},
        {"a_serial_area", "・・・5", {{"5", 10}}},
        {"a_full", "横浜332ぬ・・80", {{"332", 1}, {"80", 8}}},
        {"a_full", "・1-23", {{"123", 8}}},
        {"a_upper_row", "・123", {{"123", 10}}},
        {"a_full", "ぬ・・", {}},
        {"a_full", "・12-34", {{"12-34", 8}}},
        {"a_full", "・・12345", {{"23-45", 6}}},
        {"a_full", "ぬ80", {}},
        {"a_full", "8・", {}},
        {"a_full", "ぬ-・80", {{"80", 8}}},
        {"a_full", "ぬ・-80", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tally_one(c.source, c.text).serial, c.serial) << c.source << " " << c.text;
}

// A region word lying inside a longer matched word gets no vote of its own: in xABCx only ABC
// counts although AB and B also occur. The empty word in the list never votes, as xyz shows.
TEST(PlateVotes, LongestRegionWordHidesTheWordsInsideIt) {
    const std::vector<std::string> words = {"", "AB", "ABC", "B"};
    const struct { const char* text; VoteTable region; } cases[] = {
        {"xABCx", {{"ABC", 1}}},
        {"xABx", {{"AB", 1}}},
        {"xBx", {{"B", 1}}},
        {"xyz", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tally_plate_votes({{"t", c.text}}, words).region, c.region) << c.text;
}

// When two words of equal length both occur, the one earlier in the list wins, so zzaa votes aa
// and mmbb votes bb; a longer word still beats shorter ones, so yyxyz votes xyz.
TEST(PlateVotes, WordsOfOneLengthKeepTheListOrder) {
    // Enough words that an unstable sort would reorder them.
    std::vector<std::string> words;
    for (char c = 'a'; c <= 'z'; ++c) words.push_back(std::string(2, c));
    words.push_back("xyz");
    const struct { const char* text; VoteTable region; } cases[] = {
        {"zzaa", {{"aa", 1}}},
        {"mmbb", {{"bb", 1}}},
        {"yyxyz", {{"xyz", 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(tally_plate_votes({{"t", c.text}}, words).region, c.region) << c.text;
}

// Both an empty list of readings and readings holding only whitespace or nothing give empty
// fields; joining all five strings checks them in one expectation.
TEST(ParsePlate, EmptyOrBlankInputGivesEmptyFields) {
    const std::vector<std::vector<OcrText>> inputs = {{}, {{"a_full", " \t\r\n"}, {"b_full", ""}}};
    for (const auto& texts : inputs) {
        const PlateFields f = parse_jp_plate(texts, kWords);
        EXPECT_EQ(f.region + f.class_no + f.kana + f.serial + f.plate_text, "");
    }
}

// Equal vote counts are settled by byte order of the values and not by reading order: 301 is read
// before 300 and か before い, yet 300 and い win, and 品川 sorts before 横浜 by its UTF-8 bytes.
TEST(ParsePlate, TiesGoToTheByteWiseFirstValue) {
    const PlateFields f = parse_jp_plate(
        {{"a_upper_row", "301"}, {"a_upper_row", "300"}, {"b", "か"}, {"b", "い"}, {"c", "横浜"}, {"c", "品川"}},
        kWords);
    EXPECT_EQ(f.class_no, "300");
    EXPECT_EQ(f.kana, "い");
    EXPECT_EQ(f.region, "品川");
}

// Kana inside a region word still count as kana candidates, so とちぎ500 yields ち; a kana outside the
// word, あ, is chosen over it.
TEST(ParsePlate, KanaInsideRegionWordFollowsTableOrder) {
    const std::vector<std::string> words = {"とちぎ"};
    EXPECT_EQ(parse_jp_plate({{"a_full", "とちぎ500"}}, words).kana, "ち");
    EXPECT_EQ(parse_jp_plate({{"a_full", "とちぎ500あ"}}, words).kana, "あ");
}

// The base readings give class 300 and serial 500 on votes alone. Two readings that put 500 right
// after a region word, against one upper-row 300, swap the two numbers; a second upper-row 300
// restores the base, and det_crop readings of 500 without a region word do not bring the swap.
TEST(ParsePlate, ExchangesThreeDigitNumbersWhenUpperRowShowsTheSerial) {
    const std::vector<OcrText> base = {{"a_upper_row", "300"}, {"a_lower_row", "500"}, {"b_full", "品川500"}};
    const struct { std::vector<OcrText> extra; const char* class_no; const char* serial; } cases[] = {
        {{}, "300", "500"},
        {{{"c_full", "品川500"}}, "500", "300"},
        {{{"c_full", "品川500"}, {"d_upper_row", "300"}}, "300", "500"},
        {{{"c_det_crop_0", "横浜500"}}, "500", "300"},
        {{{"c_det_crop_0", "500"}, {"c_det_crop_1", "500"}}, "300", "500"},
    };
    for (const auto& c : cases) {
        std::vector<OcrText> texts = base;
        texts.insert(texts.end(), c.extra.begin(), c.extra.end());
        const PlateFields f = parse_jp_plate(texts, kWords);
        // The count of extra readings identifies the failing row.
        EXPECT_EQ(f.class_no, c.class_no) << c.extra.size();
        EXPECT_EQ(f.serial, c.serial) << c.extra.size();
    }
}

// Although two upper-row readings show 12-34, the four-digit serial is not exchanged with the
// class number.
TEST(ParsePlate, NoExchangeForAFourDigitSerial) {
    const PlateFields f = parse_jp_plate(
        {{"a_upper_row", "300"}, {"a_lower_row", "1234"}, {"b_upper_row", "12-34"}, {"c_upper_row", "12-34"}}, kWords);
    EXPECT_EQ(f.class_no, "300");
    EXPECT_EQ(f.serial, "12-34");
}

// plate_text joins fields with single spaces, so a double space marks an empty kana; these cases
// keep a filler-read short serial apart from the class number's one-vote serial leak.
TEST(ParsePlate, ShortSerialNeverCopiesTheClassNumber) {
    const struct { std::vector<OcrText> texts; const char* plate_text; } cases[] = {
        // every area reads the plate: the short serial wins on its own votes
        {{{"a_upper_row", "横浜332"}, {"a_lower_row", "ぬ・・80"}, {"a_full", "横浜332ぬ・・80"}}, "横浜 332 ぬ 80"},
        // the class number's leaking votes outnumber a single filler reading
        {{{"a_upper_row", "横浜332"}, {"b_upper_row", "横浜332"}, {"c_full", "横浜332"}, {"d_full", "横浜332"},
          {"e", "332"}, {"f", "332"}, {"g", "332"}, {"h", "332"}, {"i", "ぬ・5"}},
         "横浜 332 ぬ 5"},
        // a serial read after a filler is the serial: no class/serial exchange
        {{{"a_upper_row", "300"}, {"a_lower_row", "・500"}, {"b_full", "品川500"}, {"c_full", "品川500"}},
         "品川 300  500"},
        // no fillers anywhere: the class number may still be the serial, as before
        {{{"a_upper_row", "横浜332"}, {"a_lower_row", "ぬ80"}}, "横浜 332 ぬ 332"},
        // a class number that cannot be read stays empty rather than copy the serial
        {{{"a_full", "品川55Kに・604"}, {"b_lower_row", "に・604"}}, "品川  に 604"},
        // fillers before a whole 4-digit serial change nothing
        {{{"a_upper_row", "横浜332"}, {"a_lower_row", "ぬ・12-34"}}, "横浜 332 ぬ 12-34"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_jp_plate(c.texts, kWords).plate_text, c.plate_text);
}

// An empty inner field keeps its separator, giving a double space, while empty fields at the start
// or end leave no spaces, as 12-34 and 品川 alone show.
TEST(ParsePlate, PlateTextKeepsTheGapOfAnEmptyField) {
    const struct { std::vector<OcrText> texts; const char* plate_text; } cases[] = {
        {{{"a_full", "品川300あ12-34"}}, "品川 300 あ 12-34"},
        {{{"a_full", "品川300・12-34"}}, "品川 300  12-34"},
        {{{"a_full", "12-34"}}, "12-34"},
        {{{"a_full", "品川"}}, "品川"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_jp_plate(c.texts, kWords).plate_text, c.plate_text);
}

// Any byte that is neither a digit nor a dash ends a run, so each byte of a multibyte character
// splits as well; a leading dash is not part of the run, while a trailing dash and repeated inner
// dashes are kept.
TEST(DigitRuns, SplitOnEveryByteButDigitsAndInnerDashes) {
    const struct { const char* text; std::vector<std::string> runs; } cases[] = {
        {"", {}},
        {"品川", {}},
        {"12-34", {"12-34"}},
        {"-12", {"12"}},
        {"12-", {"12-"}},
        {"12・34", {"12", "34"}},
        {"品川300あ12-34", {"300", "12-34"}},
        {"1--2x", {"1--2"}},
        {"a1b22", {"1", "22"}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_digit_runs(c.text), c.runs) << c.text;
}

// One flag per digit run, true when one or more ・ fillers come directly before it, whatever stands
// before the fillers; a dash between filler and digits, or other stray bytes before the digits,
// leaves it false.
TEST(DigitRuns, RunsAfterFiller) {
    const struct { const char* text; std::vector<bool> after; } cases[] = {
        {"", {}},
        {"・・80", {true}},
        {"ぬ・・・1", {true}},
        {"・1-23", {true}},
        {"12・34", {false, true}},
        {"1-・2", {false, true}},
        {"・5・6", {true, true}},
        {"・・", {}},
        {"・-80", {false}},
        {"\xe3\x83" "80", {false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runs_after_filler(c.text), c.after) << c.text;
        // The flags must stay index-aligned with extract_digit_runs, so the two sizes are compared
        // for every text.
        EXPECT_EQ(runs_after_filler(c.text).size(), extract_digit_runs(c.text).size()) << c.text;
    }
}

// digits_only keeps only ASCII digits, dropping the full-width ３ along with fillers and dashes;
// format_serial adds the dash only when four digits remain, so three and five digits come back
// bare.
TEST(DigitRuns, DigitsOnlyAndSerialFormat) {
    const struct { const char* text; const char* digits; const char* serial; } cases[] = {
        {"", "", ""},
        {"1234", "1234", "12-34"},
        {"12-34", "1234", "12-34"},
        {"123", "123", "123"},
        {"12345", "12345", "12345"},
        {"1・2３4", "124", "124"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digits_only(c.text), c.digits) << c.text;
        EXPECT_EQ(format_serial(c.text), c.serial) << c.text;
    }
}
