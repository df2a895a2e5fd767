/*
 * Tests how the driver finds its installed data folder and when it uses it. Program paths map to a
 * share folder beside their bin folder, default model and dictionary paths fall back to that
 * folder, and parsing records which options a command line gave. The fixture builds a temporary
 * tree and makes its work subfolder the current directory, so relative paths and the
 * working-directory lookup resolve inside the tree.
 */
#include "driver/args.h"
#include "driver/data_dir.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Creates parent folders, so one call makes a file at any depth.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x\n";
}

// Runs in a working directory of its own, restored afterwards.
class DataFolder : public testing::Test {
protected:
    // Saved before changing directory; TearDown restores it so later tests see the original
    // working directory.
    void SetUp() override {
        old_cwd = fs::current_path();
        fs::create_directories(work);
        fs::current_path(work);
    }
    void TearDown() override { fs::current_path(old_cwd); }
    TempDir tmp{"data_dir"};
    // Declared after tmp because members are initialised in declaration order and this one reads
    // tmp.path.
    fs::path work = fs::path(tmp.path) / "work";
    fs::path old_cwd;
};

} // namespace

// Only prefix has share/platebench. The result is the bin folder's sibling share/platebench when
// it exists, or empty. bin/../bin still resolves, and build/bin has no share. prefix/bin is looked
// up under the work folder and is not there. ../prefix/bin reaches the tree's prefix and keeps the
// relative form.
TEST_F(DataFolder, DataDirIsShareBesideTheProgramsFolder) {
    const fs::path prefix = fs::path(tmp.path) / "prefix";
    fs::create_directories(prefix / "share/platebench");
    fs::create_directories(fs::path(tmp.path) / "build/bin");
    const struct {
        std::string program;
        std::string want;
    } cases[] = {
        {(prefix / "bin/platebench").string(), (prefix / "share/platebench").string()},
        {(prefix / "bin/../bin/platebench").string(), (prefix / "share/platebench").string()},
        {(fs::path(tmp.path) / "build/bin/platebench").string(), ""},
        {"prefix/bin/platebench", ""},
        {"../prefix/bin/platebench", "../prefix/share/platebench"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(data_dir_beside(c.program), c.want) << c.program;
}

// The data folder holds everything but ppocrv6_rec.rknn. A default is replaced only when it is
// missing here, present there and its option was not given, and giving one option does not stop
// the others. The case list and output folder keep their defaults even where the data folder has
// the file.
TEST_F(DataFolder, OnlyMissingDefaultsOfModelsAndWordListsFallBack) {
    const std::string data = (fs::path(tmp.path) / "share/platebench").string();
    for (const char* name : {"models/rknn/plate_det.rknn", "models/rknn/plate_corner.rknn",
                             "models/rknn/ppocrv6_det.rknn", "dict/region_words.txt", "dict/ppocrv6_rec_dict.txt",
                             "samples/real_lpr/real_lpr_expected.csv"})
        touch(fs::path(data) / name);
    // Here in the working directory: kept. Not in the data folder either: kept.
    touch(work / "dict/region_words.txt");
    const Args defaults;

    struct Case {
        const char* what;
        std::set<std::string> given;
        std::string data_dir;
        // Pointer to the Args member this case checks, so one table covers several fields.
        std::string Args::*field;
        std::string want;
    };
    const Case cases[] = {
        {"missing here, in the data folder", {}, data, &Args::plate_corner_model,
         data + "/models/rknn/plate_corner.rknn"},
        {"detector too", {}, data, &Args::plate_det_model, data + "/models/rknn/plate_det.rknn"},
        {"dictionary", {}, data, &Args::ocr_dict, data + "/dict/ppocrv6_rec_dict.txt"},
        {"here under the working directory", {}, data, &Args::dict_region, "dict/region_words.txt"},
        {"in neither place", {}, data, &Args::ppocr_rec_model, "models/rknn/ppocrv6_rec.rknn"},
        {"given on the command line", {"--plate-corner-model"}, data, &Args::plate_corner_model,
         "models/rknn/plate_corner.rknn"},
        {"another option given", {"--ocr-dict"}, data, &Args::ppocr_det_model, data + "/models/rknn/ppocrv6_det.rknn"},
        {"the case list never", {}, data, &Args::input_list, "samples/real_lpr/real_lpr_expected.csv"},
        {"the output folder never", {}, data, &Args::output_dir, "output/v21_product_validation"},
        {"no data folder", {}, "", &Args::plate_corner_model, "models/rknn/plate_corner.rknn"},
    };
    for (const Case& c : cases) {
        // Each case starts from an unchanged copy of the defaults.
        Args args = defaults;
        fall_back_to_data_dir(args, c.given, c.data_dir);
        EXPECT_EQ(args.*c.field, c.want) << c.what;
    }
}

// --ocr-dict takes a value, so in the second case --version is consumed as its argument and
// version stays false. In the third, the walk stops at --version, so --bogus is neither recorded
// nor an error. A repeated option appears once in the set.
TEST(ParseArgs, VersionEndsTheWalkLikeHelpAndRecordsTheOptionsGiven) {
    const struct {
        std::vector<std::string> line;
        bool version;
        std::set<std::string> options;
    } cases[] = {
        {{"--version"}, true, {"--version"}},
        {{"--ocr-dict", "--version"}, false, {"--ocr-dict"}},
        {{"--input-mode", "Frame", "--version", "--bogus"}, true, {"--input-mode", "--version"}},
        {{"--fail-on-error", "--output-dir", "o", "--fail-on-error"}, false, {"--fail-on-error", "--output-dir"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> storage = {"platebench"};
        storage.insert(storage.end(), c.line.begin(), c.line.end());
        std::vector<char*> argv;
        // argv holds pointers into storage's strings, so storage must outlive the parse; data()
        // gives the writable char* argv needs.
        for (auto& s : storage) argv.push_back(s.data());
        CommandLineSeen seen;
        parse_args(static_cast<int>(argv.size()), argv.data(), &seen);
        EXPECT_EQ(seen.version, c.version) << storage.size();
        EXPECT_EQ(seen.options, c.options) << storage.size();
    }
}
