/*
 * Turns platebench's argv into an Args record through a table that maps each path-valued option to
 * its member, with a few options handled by hand. Every option token is also recorded in an
 * optional CommandLineSeen, so that a later step can tell given options from defaults. The
 * input-mode value is checked once all arguments are read. Usage, version text and a file-exists
 * check complete the start-up helpers.
 */
#include "driver/args.h"

#include "driver/text_util.h"

#include "build_info.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

void print_usage(std::ostream& out) {
    out << "Usage: platebench [options]\n"
        << "  --input-mode roi|frame|auto\n"
        << "  --plate-det-model models/rknn/plate_det.rknn\n"
        << "  --plate-corner-model models/rknn/plate_corner.rknn\n"
        << "  --ppocr-det-model models/rknn/ppocrv6_det.rknn\n"
        << "  --ppocr-rec-model models/rknn/ppocrv6_rec.rknn\n"
        << "  --dict-region dict/region_words.txt\n"
        << "  --ocr-dict dict/ppocrv6_rec_dict.txt\n"
        << "  --input-list samples/real_lpr/real_lpr_expected.csv\n"
        << "  --output-dir output/v21_product_validation\n";
}

void print_version(std::ostream& out, const std::string& data_dir) {
    out << "platebench " << PLATEBENCH_VERSION << "\n"
        << "runtime: " << PLATEBENCH_RUNTIME << "\n";
    if (data_dir.empty())
        out << "data folder: none beside the program; default paths are relative to the working directory\n";
    else
        out << "data folder: " << data_dir << " (for default paths missing from the working directory)\n";
}

// seen may be null, in which case help and version still stop the walk but leave no trace.
Args parse_args(int argc, char** argv, CommandLineSeen* seen) {
    Args args;
    struct ValueOption {
        const char* name;
        std::string Args::*field;
    };
    static const ValueOption value_options[] = {
        {"--input-mode", &Args::input_mode},
        {"--plate-det-model", &Args::plate_det_model},
        {"--plate-corner-model", &Args::plate_corner_model},
        {"--ppocr-det-model", &Args::ppocr_det_model},
        {"--ppocr-rec-model", &Args::ppocr_rec_model},
        {"--dict-region", &Args::dict_region},
        {"--ocr-dict", &Args::ocr_dict},
        {"--input-list", &Args::input_list},
        {"--output-dir", &Args::output_dir},
    };

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The value after an option is consumed by take_value's ++i before the next pass, so only
        // option names and stray tokens are recorded.
        if (seen) seen->options.insert(arg);
        const auto take_value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value for " + arg);
            return argv[++i];
        };

        bool matched = false;
        for (const auto& opt : value_options) {
            if (arg == opt.name) {
                args.*opt.field = take_value();
                matched = true;
                break;
            }
        }
        if (matched) continue;

        if (arg == "--plate-det-thresh") {
            // atof gives 0 for text that is not a number, which becomes a threshold of 0.
            args.plate_det_thresh = static_cast<float>(std::atof(take_value().c_str()));
        } else if (arg == "--fail-on-error") {
            args.fail_on_error = true;
        } else if (arg == "-h" || arg == "--help") {
            // Returning here skips the input-mode check and leaves later arguments unread.
            if (seen) seen->help = true;
            return args;
        } else if (arg == "--version") {
            if (seen) seen->version = true;
            return args;
        } else {
            throw std::runtime_error("unknown argument: " + arg);
        }
    }

    // Checked after the loop, so it covers both a given value and the default in Args.
    if (args.input_mode != "roi" && args.input_mode != "frame" && args.input_mode != "auto")
        throw std::runtime_error("--input-mode must be roi, frame, or auto");
    return args;
}

void check_file(const std::string& path) {
    if (!file_exists(path)) throw std::runtime_error("missing required file: " + path);
}
