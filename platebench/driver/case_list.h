// Case list CSV and plain line lists.
#pragma once

#include "driver/platebench.h"

#include <fstream>
#include <string>
#include <vector>

// A regular file opened for reading, or throws failure + path (never blocks on a FIFO).
std::ifstream open_list_file(const std::string& path, const std::string& failure);
// Drops the UTF-8 byte-order mark that Excel's "CSV UTF-8" and some editors put first.
void drop_byte_order_mark(std::string& first_line);

// Throws "failed to open input list: " + path.
std::vector<CaseItem> read_input_list(const std::string& path);
// One pass, one inside-quotes flag; every field trimmed.
std::vector<std::string> split_csv_simple(const std::string& line);
// Non-empty trimmed lines in file order; throws "failed to open: " + path.
std::vector<std::string> read_trimmed_lines(const std::string& path);
