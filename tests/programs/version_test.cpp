// --version of every program, and the manuals beside the fixed usage texts.
#include "command.h"

#include "build_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Splits on newlines. A trailing newline adds no empty last line, so "a\nb\n" and "a\nb" both give
// {"a", "b"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
}

} // namespace

TEST(Version, EveryProgramNamesItselfItsVersionAndRuntime) {
    const std::string cwd = std::filesystem::temp_directory_path().string();
    const std::string runtime = std::string("runtime: ") + PLATEBENCH_RUNTIME;
    // Build-tree programs have no share/platebench beside their bin folder.
    const struct {
        std::vector<std::string> argv;
        std::vector<std::string> lines;
    } cases[] = {
        {{PLATEBENCH_BIN, "--version"},
         {"platebench " PLATEBENCH_VERSION, runtime,
          "data folder: none beside the program; default paths are relative to the working directory"}},
        {{PLATEBENCH_BIN, "--fail-on-error", "--version", "--not-read"},
         {"platebench " PLATEBENCH_VERSION, runtime,
          "data folder: none beside the program; default paths are relative to the working directory"}},
        {{CORNERCHECK_BIN, "--version"},
         {"cornercheck " PLATEBENCH_VERSION, runtime, "data folder: none beside the program"}},
        {{PLATEREPORT_BIN, "--version"}, {"platereport " PLATEBENCH_VERSION, runtime}},
        {{PLATEREPORT_BIN, "some_dir", "--version"}, {"platereport " PLATEBENCH_VERSION, runtime}},
        {{PLATESHARD_BIN, "--version"}, {"plateshard " PLATEBENCH_VERSION, runtime}},
    };
    // Each program prints its name and version, then the runtime line, with an empty stderr and
    // exit code 0. platebench honours --version after --fail-on-error and before an argument it
    // never reads, and platereport accepts it after a positional folder.
    for (const auto& c : cases) {
        const CommandResult r = run_command(c.argv, cwd);
        EXPECT_EQ(r.exit_code, 0) << c.argv[0];
        EXPECT_EQ(lines_of(r.out), c.lines) << c.argv[0];
        EXPECT_EQ(r.err, "") << c.argv[0];
    }
}

// An unknown argument before --version is reported first. --input-mode takes --version as its
// value and rejects it, and cornercheck given --version with another argument prints its usage.
// Each case exits 1 with nothing on stdout.
TEST(Version, IsNoOptionWhereItWouldChangeAMeaning) {
    const std::string cwd = std::filesystem::temp_directory_path().string();
    const struct {
        std::vector<std::string> argv;
        int exit_code;
        std::string err_start;
    } cases[] = {
        // An error met before it is reported, as with --help.
        {{PLATEBENCH_BIN, "--bogus", "--version"}, 1, "[ERROR] unknown argument: --bogus\n"},
        // A value that looks like an option is still the value.
        {{PLATEBENCH_BIN, "--input-mode", "--version"}, 1, "[ERROR] --input-mode must be roi, frame, or auto\n"},
        // cornercheck's arguments are positional: only alone is it the option.
        {{CORNERCHECK_BIN, "--version", "x"}, 1, "Usage:\n"},
    };
    for (const auto& c : cases) {
        const CommandResult r = run_command(c.argv, cwd);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.argv[1];
        // Only the start of stderr is compared, since usage text may follow the first line.
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.argv[1];
        EXPECT_EQ(r.out, "") << c.argv[1];
    }
}

// The man pages of platebench and cornercheck document usage texts that are
// fixed elsewhere; each option of platebench's usage must be in its manual.
TEST(Manual, PlatebenchsNamesEveryOptionItAccepts) {
    // Each option, its argument form and each default path from platebench's usage must appear
    // somewhere in the manual text.
    const std::string manual = slurp(std::string(MAN_SOURCE_DIR) + "/platebench.txt");
    for (const char* option : {"--input-mode roi|frame|auto", "--plate-det-model", "--plate-corner-model",
                               "--ppocr-det-model", "--ppocr-rec-model", "--dict-region", "--ocr-dict",
                               "--input-list", "--output-dir", "--plate-det-thresh", "--fail-on-error",
                               "-h, --help", "--version", "models/rknn/plate_det.rknn",
                               "models/rknn/plate_corner.rknn", "models/rknn/ppocrv6_det.rknn",
                               "models/rknn/ppocrv6_rec.rknn", "dict/region_words.txt", "dict/ppocrv6_rec_dict.txt",
                               "samples/real_lpr/real_lpr_expected.csv", "output/v21_product_validation"})
        EXPECT_NE(manual.find(option), std::string::npos) << option;
    const std::string cornercheck = slurp(std::string(MAN_SOURCE_DIR) + "/cornercheck.txt");
    // cornercheck's synopsis must appear word for word, including its optional input width and
    // height.
    EXPECT_NE(cornercheck.find("cornercheck plate_corner.rknn roi_or_plate_image.jpg output_dir [input_w input_h]"),
              std::string::npos);
}
