/*
 * Reads a case list CSV into rows that keep each line's number and trimmed text beside the parsed
 * case, and flattens those rows into plain case items. read_case_rows treats the first non-blank
 * line as a header only when its first field is image_path, maps header names to column positions,
 * and otherwise takes image_path, expected and group_id from positions 0, 1 and 2.
 */
#include "case_rows.h"

#include "driver/case_list.h"
#include "driver/text_util.h"

#include <fstream>
#include <map>
#include <stdexcept>

CaseRows read_case_rows(const std::string& path) {
    std::ifstream in = open_list_file(path, "failed to open input list: ");

    CaseRows list;
    std::map<std::string, size_t> column;
    bool first_line = true;
    std::string line;
    for (size_t line_no = 1; std::getline(in, line); ++line_no) {
        // Only the first physical line can carry a byte order mark, and it must go before trimming
        // so that a header's first field compares equal to image_path.
        if (line_no == 1) drop_byte_order_mark(line);
        line = trim(line);
        if (line.empty()) continue;
        const std::vector<std::string> row = split_csv_simple(line);
        if (first_line) {
            first_line = false;
            if (row[0] == "image_path") {
                list.header = line;
                for (size_t i = 0; i < row.size(); ++i) column[row[i]] = i;
                continue;
            }
        }
        // Without a header the columns are positional, which is what a header
        // naming the first three columns in order gives.
        const auto field = [&](const char* name, size_t position) {
            size_t index = position;
            if (!list.header.empty()) {
                const auto it = column.find(name);
                // With a header that has no such column the field is empty; the fixed position is
                // not used as a fallback.
                if (it == column.end()) return std::string();
                index = it->second;
            }
            return index < row.size() ? row[index] : std::string();
        };
        CaseRow r;
        r.line_no = line_no;
        r.line = line;
        r.item.image_path = field("image_path", 0);
        r.item.expected = field("expected", 1);
        r.item.group_id = field("group_id", 2);
        // A row with an empty image path is skipped, so its line number never appears among the
        // rows.
        if (r.item.image_path.empty()) continue;
        // An empty group is filled from the image path through basename_no_ext, so every kept row
        // has a non-empty group.
        if (r.item.group_id.empty()) r.item.group_id = basename_no_ext(r.item.image_path);
        list.rows.push_back(r);
    }
    return list;
}

// Copies only the parsed item of each row, in file order, dropping the line numbers and text.
std::vector<CaseItem> case_items(const CaseRows& list) {
    std::vector<CaseItem> items;
    items.reserve(list.rows.size());
    for (const auto& r : list.rows) items.push_back(r.item);
    return items;
}
