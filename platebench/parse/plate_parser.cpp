#include "parse/plate_parser.h"

#include "driver/text_util.h"
#include "kana/kana_table.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Calls visit(start, end) for each run of digits in s: a run opens at a digit and takes in
// digits and '-' up to the first other byte; a '-' outside a run is passed over.
template <typename Visit>
void visit_digit_runs(const std::string& s, Visit visit) {
    size_t i = 0;
    while (i < s.size()) {
        if (!is_ascii_digit(s[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < s.size() && (is_ascii_digit(s[i]) || s[i] == '-')) ++i;
        visit(start, i);
    }
}

// Longest first, so a region name that contains a shorter one is matched whole; stable, so
// names of one length keep the list's order and the tools' copy of the parser agrees.
std::vector<std::string> sort_longest_first(const std::vector<std::string>& words) {
    std::vector<std::string> sorted = words;
    std::stable_sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return sorted;
}

// Upper-row and serial-area reads are the most reliable fixed areas of the plate.
int32_t source_weight(const std::string& tag) {
    int32_t w = 1;
    if (contains(tag, "full")) w += 1;
    if (contains(tag, "upper_row")) w += 3;
    if (contains(tag, "lower_row")) w += 2;
    if (contains(tag, "serial_area")) w += 3;
    return w;
}

std::string last_four(const std::string& digits) { return digits.substr(digits.size() - 4); }

void vote_region(VoteTable& votes, const std::string& t, const std::vector<std::string>& sorted_words, int32_t w) {
    for (const std::string& word : sorted_words) {
        if (!word.empty() && contains(t, word)) {
            votes[word] += w;
            return;
        }
    }
}

// One number of a reading; a short serial is 1 to 3 digits printed after "・" fillers.
struct DigitRun {
    std::string digits;
    bool short_serial = false;
};

std::vector<DigitRun> digit_runs(const std::string& t) {
    const std::vector<std::string> runs = extract_digit_runs(t);
    const std::vector<bool> after_filler = runs_after_filler(t);
    std::vector<DigitRun> out;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string d = digits_only(runs[i]);
        const bool short_serial = after_filler[i] && d.size() <= 3;
        if (!d.empty()) out.push_back({std::move(d), short_serial});
    }
    return out;
}

// The first and last numbers of a reading are most likely the class number and the serial.
void vote_outer_runs(PlateVotes& votes, const std::vector<DigitRun>& runs, int32_t w) {
    if (runs.size() < 2) return;
    const DigitRun& first = runs.front();
    const DigitRun& last = runs.back();
    if (first.digits.size() == 3 && !first.short_serial) votes.class_no[first.digits] += w + 5;
    if (last.short_serial) return;
    if (last.digits.size() == 3 || last.digits.size() == 4)
        votes.serial[format_serial(last.digits)] += w + 5;
    else if (last.digits.size() > 4)
        votes.serial[format_serial(last_four(last.digits))] += w + 4;
}

// A 3-digit number is a class number on the upper row and a 3-digit serial on the lower. Digits
// after fillers are the serial whatever their row, with the weight of a whole 4-digit serial.
void vote_each_run(PlateVotes& votes, const std::vector<DigitRun>& runs, const std::string& tag, int32_t w) {
    for (const DigitRun& run : runs) {
        const std::string& d = run.digits;
        if (run.short_serial) {
            votes.serial[d] += w + 6;
            votes.short_serial[d] += w + 6;
        } else if (d.size() == 3) {
            if (contains(tag, "upper_row")) {
                votes.class_no[d] += 8;
                votes.serial[format_serial(d)] += 1;
            } else if (contains(tag, "lower_row") || contains(tag, "serial_area")) {
                votes.serial[format_serial(d)] += 8;
                votes.class_no[d] += 1;
            } else {
                votes.class_no[d] += 1;
                votes.serial[format_serial(d)] += 1;
            }
        } else if (d.size() == 4) {
            votes.serial[format_serial(d)] += w + 6;
        } else if (d.size() > 4) {
            votes.serial[format_serial(last_four(d))] += w + 4;
        }
    }
}

PlateVotes tally_sorted(const std::vector<OcrText>& texts, const std::vector<std::string>& sorted_words) {
    PlateVotes votes;
    for (const OcrText& candidate : texts) {
        const std::string t = remove_spaces(candidate.text);
        if (t.empty()) continue;
        const int32_t w = source_weight(candidate.source);
        vote_region(votes.region, t, sorted_words, w);
        const std::string kana = find_hiragana_kana(t);
        if (!kana.empty()) votes.kana[kana] += w;
        const std::vector<DigitRun> runs = digit_runs(t);
        vote_outer_runs(votes, runs, w);
        vote_each_run(votes, runs, candidate.source, w);
    }
    return votes;
}

bool is_upper_row_witness(const std::string& tag, const std::string& t, const std::vector<std::string>& sorted_words) {
    if (contains(tag, "upper_row")) return true;
    for (const std::string& word : sorted_words)
        if (!word.empty() && contains(t, word)) return true;
    return false;
}

// Two 3-digit numbers can be told apart only by which one the upper row shows more often.
bool should_exchange(const std::vector<OcrText>& texts, const std::vector<std::string>& sorted_words,
                     const std::string& class_no, const std::string& serial) {
    int32_t class_hits = 0;
    int32_t serial_hits = 0;
    for (const OcrText& candidate : texts) {
        const std::string t = remove_spaces(candidate.text);
        if (!is_upper_row_witness(candidate.source, t, sorted_words)) continue;
        if (contains(t, class_no)) ++class_hits;
        if (contains(t, serial)) ++serial_hits;
    }
    return serial_hits > class_hits;
}

} // namespace

PlateVotes tally_plate_votes(const std::vector<OcrText>& texts, const std::vector<std::string>& region_words) {
    return tally_sorted(texts, sort_longest_first(region_words));
}

PlateFields parse_jp_plate(const std::vector<OcrText>& texts, const std::vector<std::string>& region_words) {
    const std::vector<std::string> sorted_words = sort_longest_first(region_words);
    const PlateVotes votes = tally_sorted(texts, sorted_words);

    PlateFields fields;
    fields.region = vote_winner(votes.region);
    fields.class_no = vote_winner(votes.class_no);
    fields.kana = vote_winner(votes.kana);
    fields.serial = vote_winner(votes.serial);

    // A 3-digit class number also casts a small vote for the serial; where the plate shows a
    // short serial, that vote alone must not make the serial a copy of the class number.
    const bool serial_after_fillers = votes.short_serial.count(fields.serial) > 0;
    if (!votes.short_serial.empty() && !serial_after_fillers && fields.serial == fields.class_no)
        fields.serial = vote_winner(votes.short_serial);

    // Fillers on the plate tell which number is the serial: only readings without them are exchanged.
    if (fields.class_no.size() == 3 && fields.serial.size() == 3 && votes.short_serial.empty() &&
        should_exchange(texts, sorted_words, fields.class_no, fields.serial))
        std::swap(fields.class_no, fields.serial);

    // With all four fields empty the joined text trims to "" as well.
    fields.plate_text = compose_plate_text(fields);
    return fields;
}

std::vector<std::string> extract_digit_runs(const std::string& s) {
    std::vector<std::string> runs;
    visit_digit_runs(s, [&](size_t start, size_t end) { runs.push_back(s.substr(start, end - start)); });
    return runs;
}

std::vector<bool> runs_after_filler(const std::string& s) {
    static const std::string filler = "・";
    std::vector<bool> after;
    visit_digit_runs(s, [&](size_t start, size_t) {
        after.push_back(start >= filler.size() && s.compare(start - filler.size(), filler.size(), filler) == 0);
    });
    return after;
}

std::string digits_only(const std::string& s) {
    std::string out;
    for (char c : s)
        if (is_ascii_digit(c)) out += c;
    return out;
}

std::string format_serial(const std::string& s) {
    const std::string d = digits_only(s);
    if (d.size() == 4) return d.substr(0, 2) + "-" + d.substr(2);
    return d;
}
