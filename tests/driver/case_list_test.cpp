/*
 * Checks the list readers against tables of file contents: single CSV lines, CSV case lists read
 * into items, and word lists read into trimmed non-blank lines. Each table entry is written to its
 * own file in one shared temporary folder. describe flattens the parsed items into one string, so
 * a failure shows the whole result. The last test runs each read on another thread with a time
 * limit, so a reader blocked on a FIFO fails instead of hanging.
 */
#include "driver/case_list.h"
#include "driver/text_util.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {
// One folder for the whole file; each test uses its own file names, so entries don't overwrite
// each other.
const TempDir lists("case_list");

std::string write_temp(const std::string& name, const std::string& content) {
    const std::string path = lists.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Brackets each item and joins fields with |, so an empty expected shows as || and item boundaries
// stay visible.
std::string describe(const std::vector<CaseItem>& items) {
    std::string s;
    for (const auto& c : items) s += "[" + c.image_path + "|" + c.expected + "|" + c.group_id + "]";
    return s;
}
} // namespace

// Unquoted fields are trimmed. Quotes hide commas and are dropped wherever they open or close, so
// a doubled quote closes and reopens instead of giving a quote character, and a quote inside a
// field starts quoting there. An empty line gives one empty field.
TEST(SplitCsvSimple, QuotesAndTrimming) {
    const struct {
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {" a , b ", {"a", "b"}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"a\"\"b\"", {"ab"}},
        {"a,", {"a", ""}},
        {"", {""}},
        {"ab\"c,d", {"abc,d"}},
        {"品川 300,\"あ\"", {"品川 300", "あ"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_csv_simple(c.line), c.fields) << c.line;
}

// An image_path header, even after blank lines, maps columns by name, and a repeated name takes
// the last column. Here a first line starting with another name is read as data by position. A
// missing expected is empty and a missing group_id is the file stem (x for both d1/x.jpg and
// d2/x.jpg). Rows with an empty path or only whitespace are dropped, and # marks no comment.
TEST(ReadInputList, HeadersPositionsAndDefaults) {
    const struct {
        std::string content;
        std::string cases;
    } table[] = {
        {"image_path,expected,group_id\na/b/c.jpg,品川 300 あ 12-34,\n", "[a/b/c.jpg|品川 300 あ 12-34|c]"},
        {"x.jpg,ABC", "[x.jpg|ABC|x]"},
        {"group_id,image_path\n", "[group_id|image_path|group_id]"},
        {"image_path,note,expected\np.jpg,n\nq.jpg,n,E\n", "[p.jpg||p][q.jpg|E|q]"},
        {"expected,x\nimage_path,expected\n", "[expected|x|expected][image_path|expected|image_path]"},
        {"image_path,expected,image_path\nA,B,C\n", "[C|B|C]"},
        {",skipped\n  \n\t\n#c.jpg,E,G\r\n", "[#c.jpg|E|G]"},
        {"image_path,expected,group_id\n", ""},
        {"", ""},
        {"d1/x.jpg,E\nd2/x.jpg,F\n", "[d1/x.jpg|E|x][d2/x.jpg|F|x]"},
        {"\n\nimage_path,group_id,expected\r\nq.png,G1,\"a,b\"", "[q.png|a,b|G1]"},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        const std::string path = write_temp("list" + std::to_string(i), table[i].content);
        EXPECT_EQ(describe(read_input_list(path)), table[i].cases) << table[i].content;
    }
}

TEST(ReadInputList, MissingFileThrows) {
    try {
        read_input_list("/nonexistent/list.csv");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to open input list: /nonexistent/list.csv");
    }
}

// CRLF and LF files give the same lines, a last line without a newline is kept, and the multibyte
// line stays whole.
TEST(ReadTrimmedLines, TrimsAndDropsBlanks) {
    const std::string crlf = write_temp("crlf", "a\r\n\r\n b \r\n \r\n\xE3\x80\x80\r\nlast");
    const std::string lf = write_temp("lf", "a\n\n b \n \n\xE3\x80\x80\nlast\n");
    const std::vector<std::string> want = {"a", "b", "\xE3\x80\x80", "last"};
    EXPECT_EQ(read_trimmed_lines(crlf), want);
    EXPECT_EQ(read_trimmed_lines(lf), want);
    try {
        read_trimmed_lines("/nonexistent/dict.txt");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to open: /nonexistent/dict.txt");
    }
}

// Excel's "CSV UTF-8" and Windows editors start a file with EF BB BF. Only
// the first line of the file carries it; anywhere else it is text.
TEST(ListReaders, DropALeadingByteOrderMark) {
    // A mark on a data row stays in the path and in the stem-derived group id. A second mark after
    // the first is kept as text. A header after the mark and a space is still found, and a file
    // holding only the mark gives no items.
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string content;
        std::string cases;
    } lists[] = {
        {bom + "image_path,expected,group_id\na.jpg,E,G\n", "[a.jpg|E|G]"},
        {bom + "image_path,expected\r\na.jpg,E\r\n", "[a.jpg|E|a]"},
        {bom + "x.jpg,ABC\n", "[x.jpg|ABC|x]"},
        {bom + " image_path,expected\na.jpg,E\n", "[a.jpg|E|a]"},
        {bom + "\nimage_path,expected\na.jpg,E\n", "[a.jpg|E|a]"},
        {bom, ""},
        {"image_path,expected\n" + bom + "a.jpg,E\n", "[" + bom + "a.jpg|E|" + bom + "a]"},
        {bom + bom + "image_path\n", "[" + bom + "image_path||" + bom + "image_path]"},
    };
    for (size_t i = 0; i < std::size(lists); ++i) {
        const std::string path = write_temp("bom_list" + std::to_string(i), lists[i].content);
        EXPECT_EQ(describe(read_input_list(path)), lists[i].cases) << i;
    }

    // The word-list reader follows the same rule: one mark is dropped from the file's first line
    // only.
    const struct {
        std::string content;
        std::vector<std::string> lines;
    } word_lists[] = {
        {bom + "0\n1\n", {"0", "1"}},
        {bom + "\xE5\x93\x81\xE5\xB7\x9D\r\n", {"\xE5\x93\x81\xE5\xB7\x9D"}},
        {bom + "\n0\n", {"0"}},
        {bom + " \n", {}},
        {"0\n" + bom + "1\n", {"0", bom + "1"}},
        {bom + bom + "0\n", {bom + "0"}},
    };
    for (size_t i = 0; i < std::size(word_lists); ++i) {
        const std::string path = write_temp("bom_words" + std::to_string(i), word_lists[i].content);
        EXPECT_EQ(read_trimmed_lines(path), word_lists[i].lines) << i;
    }
}

namespace {

// What reading the path ends with: "read" or the error. A reader that opened
// a FIFO would wait for a writer; one is let in after a while, so a fault
// fails the test instead of hanging it.
std::string read_outcome(const std::string& path, const std::function<void()>& read) {
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
        try {
            read();
            return "read";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    });
    // Thirty seconds is the limit a normal read must meet.
    if (outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return outcome.get();
    // Only for a FIFO does this release a reader waiting in open; closing at once gives it end of
    // file. The "blocked, then" prefix makes the expectation fail.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    return "blocked, then " + outcome.get();
}

} // namespace

// A FIFO, a directory and two character devices all get the same message as a file that fails to
// open. file_exists only checks that the path is there, so it answers on the FIFO without waiting.
TEST(ListReaders, RefuseWhatIsNoRegularFile) {
    const std::string fifo = lists.file("fifo.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = lists.file("folder.csv");
    std::filesystem::create_directories(folder);
    for (const std::string& path : {fifo, folder, std::string("/dev/zero"), std::string("/dev/null")}) {
        EXPECT_EQ(read_outcome(path, [&] { read_input_list(path); }), "failed to open input list: " + path);
        EXPECT_EQ(read_outcome(path, [&] { read_trimmed_lines(path); }), "failed to open: " + path);
    }
    EXPECT_EQ(read_outcome(fifo, [&] { file_exists(fifo); }), "read");
    EXPECT_TRUE(file_exists(fifo));
}
