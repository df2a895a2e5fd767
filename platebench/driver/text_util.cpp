/*
 * Byte-level string helpers for trimming, dropping whitespace, and CSV, JSON and shell quoting,
 * plus file-system checks used before files are loaded and outputs written. The string functions
 * look at single bytes and act only on ASCII values. Under the C locale, the bytes of UTF-8
 * multibyte characters pass through unchanged.
 */
#include "driver/text_util.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace {
// The cast keeps bytes above 127 from reaching isspace as negative values, which it does not
// accept.
bool is_c_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
} // namespace

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_c_space(s[b])) ++b;
    while (e > b && is_c_space(s[e - 1])) --e;
    // An empty or all-whitespace string ends with b == e and gives "".
    return s.substr(b, e - b);
}

std::string remove_spaces(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string normalize_plate_text(const std::string& s) { return remove_spaces(s); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string basename_no_ext(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A name with no dot keeps all its text. A leading dot, as in ".hidden", leaves an empty name.
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string join_strings(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

std::string csv_escape(const std::string& s) {
    // A field with no comma, quote, CR or LF is written bare. Otherwise it is quoted and each
    // quote is doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string json_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Each single quote closes the quoted text, adds an escaped quote and reopens it, so it's
        // becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool file_exists(const std::string& path) {
    // A directory opens for reading on Linux but is no file to load. A FIFO
    // is not opened here, since that waits for a writer: it is there, and
    // its reader refuses it.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A missing path, or a status call that fails, counts as absent.
    if (ec || status.type() == std::filesystem::file_type::directory) return false;
    if (status.type() == std::filesystem::file_type::fifo) return true;
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

void ensure_dir(const std::string& path) {
    if (path.empty()) return;
    // Created without a shell, so no path can be read as a command.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // A path that already exists as a regular file also ends here and throws.
    if (ec || !std::filesystem::is_directory(path, ec)) throw std::runtime_error("mkdir failed: " + path);
}
