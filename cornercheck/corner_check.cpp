/*
 * Runs a plate-corner RKNN model on one ROI picture, checks the predicted corners, and writes the
 * inspection files to an output folder. RunCornerCheck drives everything in a fixed order: it
 * parses the arguments, creates the folder, reads the picture, loads and runs the model, then
 * decodes the corners, validates them, warps, draws and crops the plate, and writes the pictures
 * and the key=value record. Each early failure returns its own ExitCode. Corners failing the check
 * still get every file written and return kExitNotValid rather than an error. CornerArea is shared
 * by the check, the record and the console report, so all three show the same figure.
 */
#include "corner_check.h"

#include "common.h"
#include "rknn_model.h"

#include "build_info.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace cornercheck {
namespace {

// Default model input size, used unless both input_w and input_h are given on the command line.
constexpr int kModelInputW = 256;
constexpr int kModelInputH = 128;
// Output size of the perspective-warped plate written to rectified_plate.jpg.
constexpr int kRectifiedW = 320;
constexpr int kRectifiedH = 160;

// Must match the file names RunCornerCheck writes, since PrintReport lists these as saved without
// checking them.
const char* const kSavedFiles[] = {"/roi.jpg", "/corner_debug.jpg", "/rectified_plate.jpg",
                                   "/kana_left_lower_wide.jpg", "/result.txt"};

// The isfinite test makes NaN and infinite corner values fail every range check.
bool InRange(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Nearest pixel, halves away from zero. Coordinates are unchecked model
// output, so non-numbers and far-off values are pinned well outside any
// picture instead of overflowing the integer conversion.
int DrawPixel(float v) {
    // kFar is 2^24 = 16777216. NaN fails the first comparison and maps to -16777216, and 3e9 maps
    // to 16777216. In range, 2.5 rounds to 3 and -2.5 to -3.
    constexpr float kFar = 1 << 24;
    if (!(v >= -kFar)) return -static_cast<int>(kFar);
    if (v > kFar) return static_cast<int>(kFar);
    return static_cast<int>(std::lround(v));
}

void PrintUsage(const std::string& prog) {
    std::cerr << "Usage:\n"
              << "  " << prog << " plate_corner.rknn roi_or_plate_image.jpg output_dir [input_w input_h]\n\n"
              << "Example:\n"
              << "  " << prog << " models/plate_corner.rknn samples/real_003.jpg output/real_003\n";
}

// Console report that mirrors WriteResultText, printing at most the first 8 raw output values.
void PrintReport(const std::string& image_path, const std::string& out_dir, const std::vector<float>& values,
                 const orvex::PlateCorners& corners, int w, int h, bool valid) {
    std::cout << "image: " << image_path << "\n";
    std::cout << "roi_size: " << w << "x" << h << "\n";
    std::cout << "raw output:";
    for (size_t i = 0; i < values.size() && i < 8; ++i) std::cout << " " << values[i];
    std::cout << "\n";
    std::cout << "corners:\n";
    std::cout << "  lt: " << corners.lt.x << ", " << corners.lt.y << "\n";
    std::cout << "  rt: " << corners.rt.x << ", " << corners.rt.y << "\n";
    std::cout << "  rb: " << corners.rb.x << ", " << corners.rb.y << "\n";
    std::cout << "  lb: " << corners.lb.x << ", " << corners.lb.y << "\n";
    std::cout << "corner_area: " << CornerArea(corners) << "\n";
    std::cout << "corners_valid: " << (valid ? "true" : "false") << "\n";
    std::cout << "saved:\n";
    for (const char* name : kSavedFiles) std::cout << "  " << out_dir << name << "\n";
}

// Regular files only (a FIFO would block the read); a header declaring more
// pixels than the decoder accepts throws inside OpenCV.
cv::Mat ReadPicture(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return cv::Mat();
    try {
        return cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

} // namespace

// cv::contourArea gives a signed area when the polygon winds one way; abs makes lt-rt-rb-lb order
// in either direction give the same positive area.
float CornerArea(const orvex::PlateCorners& c) {
    const std::vector<cv::Point2f> polygon = {c.lt, c.rt, c.rb, c.lb};
    return static_cast<float>(std::abs(cv::contourArea(polygon)));
}

// Example for a 200x100 picture: x must lie in [-60, 260], y in [-30, 130], and the area must be
// at least about 1000. The last test needs the top-left strictly left of the top-right and above
// the bottom-left, and so on.
bool CornersLookValid(const orvex::PlateCorners& c, int w, int h) {
    // Single-precision limits: a coordinate exactly on one passes.
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    const float x_lo = -0.3f * fw, x_hi = 1.3f * fw;
    const float y_lo = -0.3f * fh, y_hi = 1.3f * fh;
    for (const cv::Point2f& p : {c.lt, c.rt, c.rb, c.lb})
        if (!InRange(p.x, x_lo, x_hi) || !InRange(p.y, y_lo, y_hi)) return false;

    // Thin or self-crossing quadrilaterals have small absolute area and fail here even when every
    // corner is in range.
    if (CornerArea(c) < (fw * 0.05f) * fh) return false;

    // Strict comparisons: two corners with equal x on the same edge make the corners invalid.
    return c.lt.x < c.rt.x && c.lb.x < c.rb.x && c.lt.y < c.lb.y && c.rt.y < c.rb.y;
}

// Corners are numbered 0 to 3 in lt, rt, rb, lb order, with the label taken from points.size()
// before each push. The green polygon is closed from lb back to lt.
cv::Mat DrawPlateCorners(const cv::Mat& picture, const orvex::PlateCorners& corners) {
    const cv::Scalar red(0, 0, 255);
    const cv::Scalar green(0, 255, 0);
    cv::Mat debug = picture.clone();
    std::vector<cv::Point> points;
    for (const cv::Point2f& corner : {corners.lt, corners.rt, corners.rb, corners.lb}) {
        const cv::Point p(DrawPixel(corner.x), DrawPixel(corner.y));
        cv::circle(debug, p, 5, red, cv::FILLED, cv::LINE_8);
        cv::putText(debug, std::to_string(points.size()), p + cv::Point(8, 8), cv::FONT_HERSHEY_SIMPLEX, 0.7, red, 2,
                    cv::LINE_8);
        points.push_back(p);
    }
    cv::polylines(debug, points, true, green, 2, cv::LINE_8);
    return debug;
}

// Example for 320x160: x0 = 10, y0 = 61, x1 = 109, y1 = 147, giving a 99x86 crop. For a
// 1-pixel-wide picture, x0 is 0 and x1 is raised to 1, so the crop stays 1 pixel wide.
cv::Mat CropKanaLeftLowerWide(const cv::Mat& picture) {
    const int w = picture.cols;
    const int h = picture.rows;
    // Upper bound first, then lower, so the area is never empty.
    auto clamp = [](double v, int lo, int hi) { return std::max(std::min(static_cast<int>(v), hi), lo); };
    const int x0 = clamp(std::round(w * 0.03), 0, w - 1);
    const int y0 = clamp(std::round(h * 0.38), 0, h - 1);
    const int x1 = clamp(std::round(w * 0.34), x0 + 1, w);
    const int y1 = clamp(std::round(h * 0.92), y0 + 1, h);
    // clone() detaches the crop from the source picture's buffer.
    return picture(cv::Rect(x0, y0, x1 - x0, y1 - y0)).clone();
}

// The file is truncated and rewritten on each run. The three picture entries are names relative to
// the record's own folder.
bool WriteResultText(const std::string& path, const std::string& image_path, const std::vector<float>& values,
                     const orvex::PlateCorners& corners, int w, int h, bool valid) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) return false;
    out << "image_path=" << image_path << "\n";
    out << "roi_size=" << w << "x" << h << "\n";
    out << "raw_output=";
    for (size_t i = 0; i < values.size() && i < 8; ++i) out << (i ? "," : "") << values[i];
    out << "\n";
    out << "corners_lt=" << corners.lt.x << "," << corners.lt.y << "\n";
    out << "corners_rt=" << corners.rt.x << "," << corners.rt.y << "\n";
    out << "corners_rb=" << corners.rb.x << "," << corners.rb.y << "\n";
    out << "corners_lb=" << corners.lb.x << "," << corners.lb.y << "\n";
    out << "corner_area=" << CornerArea(corners) << "\n";
    out << "corners_valid=" << (valid ? "true" : "false") << "\n";
    out << "rectified_plate=rectified_plate.jpg\n";
    out << "corner_debug=corner_debug.jpg\n";
    out << "kana_crop=kana_left_lower_wide.jpg\n";
    // Closing before checking fail() also catches an error while the buffered text is flushed.
    out.close();
    return !out.fail();
}

// Used before anything is written. If creation fails, the run continues and the write failure of
// result.txt is what gives kExitWrite.
void EnsureDir(const std::string& dir) {
    // No shell: the name may hold quotes, "$(...)" or backquotes.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) std::cerr << "warning: mkdir failed for " << dir << ", ret=" << ec.value() << "\n";
}

// Example: "/usr/bin/cornercheck" gives "/usr/share/platebench" after lexically_normal folds the
// "..". A bare name with no folder gives the relative "../share/platebench".
std::string InstalledDataDir(const std::string& program_path) {
    if (program_path.empty()) return "";
    const std::filesystem::path dir =
        (std::filesystem::path(program_path).parent_path() / ".." / "share" / "platebench").lexically_normal();
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir.string() : "";
}

void PrintVersion(std::ostream& out, const std::string& data_dir) {
    out << "cornercheck " << PLATEBENCH_VERSION << "\n"
        << "runtime: " << PLATEBENCH_RUNTIME << "\n";
    if (data_dir.empty())
        out << "data folder: none beside the program\n";
    else
        out << "data folder: " << data_dir << " (shipped corner model: " << data_dir
            << "/models/rknn/plate_corner.rknn)\n";
}

// Arguments are model path, picture path, output folder, and optionally input width and height.
// Five arguments ignore the fifth.
int RunCornerCheck(const std::vector<std::string>& args) {
    const std::string prog = args.empty() ? std::string("cornercheck") : args[0];
    // "--version" is only recognised as the sole argument. The program's own file is found through
    // /proc/self/exe, so a failed read just prints no data folder.
    if (args.size() == 2 && args[1] == "--version") {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        PrintVersion(std::cout, ec ? std::string() : InstalledDataDir(exe.string()));
        return kExitValid;
    }
    if (args.size() < 4) {
        PrintUsage(prog);
        return kExitUsage;
    }
    const std::string& model_path = args[1];
    const std::string& image_path = args[2];
    const std::string& out_dir = args[3];
    int input_w = kModelInputW;
    int input_h = kModelInputH;
    // atoi takes a leading number, so "256px" reads as 256.
    if (args.size() >= 6) {
        input_w = std::atoi(args[4].c_str());
        input_h = std::atoi(args[5].c_str());
        // atoi gives 0 for text that is no number; OpenCV cannot resize to it.
        if (input_w <= 0 || input_h <= 0) {
            std::cerr << "invalid model input size: " << args[4] << " " << args[5] << "\n";
            return kExitUsage;
        }
    }

    EnsureDir(out_dir);

    const cv::Mat picture = ReadPicture(image_path);
    if (picture.empty()) {
        std::cerr << "failed to read image: " << image_path << "\n";
        return kExitImage;
    }

    // Load and RunImage report most failures by returning false, but both can throw, so each call
    // is wrapped to turn an exception into the matching exit code.
    orvex::RKNNModel model;
    bool loaded = false;
    try {
        loaded = model.Load(model_path);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    if (!loaded) {
        std::cerr << "failed to load plate corner RKNN model: " << model_path << "\n";
        return kExitModel;
    }

    std::vector<std::vector<float>> outputs;
    bool ran = false;
    try {
        // false selects 8-bit RGB input, not ImageNet-normalised floats.
        ran = model.RunImage(picture, outputs, input_w, input_h, false);
    } catch (const std::exception& e) {
        // A model input too large to allocate.
        std::cerr << e.what() << "\n";
    }
    if (!ran) {
        std::cerr << "plate corner rknn inference failed\n";
        return kExitInference;
    }
    // At least 8 values are required, four x,y pairs for the corners. The reports likewise show
    // only the first 8.
    if (outputs.empty() || outputs[0].size() <= 7) {
        std::cerr << "invalid plate corner output size: " << (outputs.empty() ? 0 : outputs[0].size()) << "\n";
        return kExitOutputSize;
    }

    const std::vector<float>& values = outputs[0];
    const int w = picture.cols;
    const int h = picture.rows;
    // Corners are decoded in the original picture's pixels, not the model input size, so the
    // validity ranges and drawings use w and h.
    const orvex::PlateCorners corners = orvex::DecodePlateCorners(values, w, h);
    const bool valid = CornersLookValid(corners, w, h);
    const cv::Mat rectified = orvex::WarpPlate(picture, corners, kRectifiedW, kRectifiedH);
    const cv::Mat debug = DrawPlateCorners(picture, corners);
    const cv::Mat kana = CropKanaLeftLowerWide(picture);

    // The return values of cv::imwrite are not checked, so only the result record decides
    // kExitWrite.
    cv::imwrite(out_dir + "/roi.jpg", picture);
    cv::imwrite(out_dir + "/corner_debug.jpg", debug);
    cv::imwrite(out_dir + "/rectified_plate.jpg", rectified);
    cv::imwrite(out_dir + "/kana_left_lower_wide.jpg", kana);
    if (!WriteResultText(out_dir + "/result.txt", image_path, values, corners, w, h, valid)) {
        std::cerr << "[ERROR] failed to write file: " << out_dir << "/result.txt\n";
        return kExitWrite;
    }

    PrintReport(image_path, out_dir, values, corners, w, h, valid);
    // The exit code alone tells callers whether the corners passed CornersLookValid.
    return valid ? kExitValid : kExitNotValid;
}

} // namespace cornercheck
