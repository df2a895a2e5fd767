/*
 * Finds the installed share/platebench folder from the program's own path. It then points each
 * model and word-list default that is missing from the working directory at that folder, leaving
 * explicitly given options untouched.
 */
#include "driver/data_dir.h"

#include "driver/text_util.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string data_dir_beside(const std::string& program_path) {
    if (program_path.empty()) return "";
    // Example: "/opt/pb/bin/platebench" gives "/opt/pb/share/platebench" when that folder exists.
    const fs::path dir = (fs::path(program_path).parent_path() / ".." / "share" / "platebench").lexically_normal();
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir.string() : "";
}

std::string installed_data_dir() {
    // The link names the program file itself, wherever it was started from
    // (PATH, a symlink, a relative path), and so the prefix it was installed in.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "" : data_dir_beside(exe.string());
}

void fall_back_to_data_dir(Args& args, const std::set<std::string>& given_options, const std::string& data_dir) {
    if (data_dir.empty()) return;
    const struct {
        const char* option;
        std::string Args::*field;
    } data_options[] = {
        {"--plate-det-model", &Args::plate_det_model}, {"--plate-corner-model", &Args::plate_corner_model},
        {"--ppocr-det-model", &Args::ppocr_det_model}, {"--ppocr-rec-model", &Args::ppocr_rec_model},
        {"--dict-region", &Args::dict_region},         {"--ocr-dict", &Args::ocr_dict},
    };
    for (const auto& opt : data_options) {
        std::string& path = args.*opt.field;
        // A given option keeps its value even if the file is missing. A default found under the
        // working directory wins over the data folder.
        if (given_options.count(opt.option) || file_exists(path)) continue;
        // Example: default "models/rknn/plate_det.rknn" becomes
        // "<data_dir>/models/rknn/plate_det.rknn", used only if that file exists.
        const std::string installed = data_dir + "/" + path;
        if (file_exists(installed)) path = installed;
    }
}
