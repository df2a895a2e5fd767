/*
 * Reads the benchmark case list and plain one-item-per-line lists from regular files. Both readers
 * drop a UTF-8 byte-order mark from the first line, trim each line and skip blank ones. The case
 * list takes columns by header name when its first non-blank row starts with "image_path", and by
 * position otherwise.
 */
#include "driver/case_list.h"

#include "driver/text_util.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <stdexcept>

std::ifstream open_list_file(const std::string& path, const std::string& failure) {
    // Opening a FIFO waits for a writer, and a folder or a device reads as
    // empty or endless: only a regular file is a list.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error(failure + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(failure + path);
    return in;
}

void drop_byte_order_mark(std::string& first_line) {
    static const std::string mark = "\xEF\xBB\xBF";
    // Only the exact three-byte mark at the very start is removed. A mark elsewhere is kept.
    if (first_line.compare(0, mark.size(), mark) == 0) first_line.erase(0, mark.size());
}

// Quote characters only toggle the comma rule and are dropped. For example, a, "b,c" ,d gives a,
// b,c and d, and "x""y" gives xy.
std::vector<std::string> split_csv_simple(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.push_back(trim(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(trim(field));
    return fields;
}

std::vector<CaseItem> read_input_list(const std::string& path) {
    std::ifstream in = open_list_file(path, "failed to open input list: ");

    std::vector<CaseItem> items;
    std::vector<std::string> header;
    std::map<std::string, size_t> column;
    bool first_line = true;
    std::string line;
    // file_start is true only for the first line read, even if that line is blank. Later lines
    // never have the mark stripped.
    for (bool file_start = true; std::getline(in, line); file_start = false) {
        if (file_start) drop_byte_order_mark(line);
        line = trim(line);
        if (line.empty()) continue;
        const std::vector<std::string> row = split_csv_simple(line);

        if (first_line) {
            first_line = false;
            // A header with a repeated column name maps that name to its last position.
            if (!row.empty() && row[0] == "image_path") {
                header = row;
                for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
                continue;
            }
        }

        CaseItem item;
        if (header.empty()) {
            // Without a header, the columns are positional: image path, expected text, group id.
            // Missing trailing columns stay empty.
            if (row.size() > 0) item.image_path = row[0];
            if (row.size() > 1) item.expected = row[1];
            if (row.size() > 2) item.group_id = row[2];
        } else {
            const auto field = [&](const char* name, std::string& out) {
                const auto it = column.find(name);
                if (it != column.end() && it->second < row.size()) out = row[it->second];
            };
            field("image_path", item.image_path);
            field("expected", item.expected);
            field("group_id", item.group_id);
        }

        // Rows without a picture path are dropped silently, header or not.
        if (item.image_path.empty()) continue;
        if (item.group_id.empty()) item.group_id = basename_no_ext(item.image_path);
        items.push_back(item);
    }
    return items;
}

std::vector<std::string> read_trimmed_lines(const std::string& path) {
    std::ifstream in = open_list_file(path, "failed to open: ");
    std::vector<std::string> lines;
    std::string line;
    for (bool file_start = true; std::getline(in, line); file_start = false) {
        if (file_start) drop_byte_order_mark(line);
        line = trim(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}
