/*
 * Gathers the run details of the report from a read RunTree and an optional parsed log. File
 * modification times give the first and last write and a frames-per-second pace, and the model
 * files are found and fingerprinted by size and a SHA-256 prefix. read_run_details is the entry
 * point, and it relies on the tree's cases already holding their result times, since those are the
 * only per-frame timing. utc_time turns these Unix seconds into display text.
 */
#include "run_details.h"

#include "sha256.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

#ifndef PLATEBENCH_VERSION
#error "PLATEBENCH_VERSION is set by platereport's CMakeLists from project(VERSION)"
#endif

double modified_time(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return -1;
    // st_mtim holds seconds and nanoseconds, so 1700000000 s and 500000000 ns give 1700000000.5.
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
}

RunPace run_pace(std::vector<double> result_times) {
    RunPace pace;
    // Negative entries are the -1 of missing files, and they would stretch the span.
    result_times.erase(std::remove_if(result_times.begin(), result_times.end(), [](double t) { return t < 0; }),
                       result_times.end());
    // A single time has no span to divide by.
    if (result_times.size() < 2) return pace;
    const auto [first, last] = std::minmax_element(result_times.begin(), result_times.end());
    const double span = *last - *first;
    if (span < 1) return pace;
    // The first time only starts the clock, so the frames after it are counted: times 100, 110 and
    // 120 give 2 frames over 20 s, which is 0.1 frames per second.
    pace.timed_frames = static_cast<long>(result_times.size()) - 1;
    pace.frames_per_second = static_cast<double>(pace.timed_frames) / span;
    return pace;
}

ModelFile describe_model(const std::string& name, const std::string& path) {
    ModelFile m;
    m.name = name;
    std::error_code ec;
    // Every failure keeps the given name but leaves found false and size 0, so the model can still
    // be listed.
    if (!fs::is_regular_file(path, ec)) return m;
    const auto size = fs::file_size(path, ec);
    if (ec) return m;
    try {
        // A read error thrown by the hash counts as not found, the same as a missing file.
        m.sha256_head = sha256_file_hex(path).substr(0, 12);
    } catch (const std::exception&) {
        return m;
    }
    m.found = true;
    m.size = static_cast<long long>(size);
    return m;
}

std::vector<ModelFile> find_models(const RunLog* log, const std::string& models_dir, std::string& models_from) {
    std::vector<ModelFile> models;
    models_from.clear();
    std::error_code ec;
    // When the log names any model, its list wins. models_dir then only serves as a second place
    // to look by file name, so a missing "/x/det.bin" is tried as models_dir + "/det.bin".
    if (log && !log->models.empty()) {
        models_from = "log";
        for (const std::string& recorded : log->models) {
            ModelFile m = describe_model(recorded, recorded);
            if (!m.found && !models_dir.empty())
                m = describe_model(recorded, (fs::path(models_dir) / fs::path(recorded).filename()).string());
            models.push_back(m);
        }
        return models;
    }
    // Without a log list and without a readable directory, models_from stays empty, which means
    // not recorded.
    if (models_dir.empty() || !fs::is_directory(models_dir, ec)) return models;
    models_from = "dir";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(models_dir, ec))
        if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to keep the report stable between
    // runs.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) models.push_back(describe_model(name, models_dir + "/" + name));
    return models;
}

RunDetails read_run_details(const RunTree& tree, const RunLog* log, const std::string& models_dir) {
    RunDetails d;
    d.version = PLATEBENCH_VERSION;
    std::vector<double> result_times;
    for (const auto& entry : tree.cases)
        if (entry.second.result_time >= 0) result_times.push_back(entry.second.result_time);
    if (!result_times.empty())
        d.first_result_time = static_cast<long long>(*std::min_element(result_times.begin(), result_times.end()));
    // A partial tree's FINAL_RESULT.json, if there is one, was left by an earlier run, so it
    // counts only for a finished run.
    double last = modified_time(tree.dir + "/frame_summary.csv");
    if (!tree.partial.partial) last = std::max(last, modified_time(tree.dir + "/FINAL_RESULT.json"));
    for (double t : result_times) last = std::max(last, t);
    // The value stays -1 only when no file had a time.
    d.last_write_time = last < 0 ? -1 : static_cast<long long>(last);
    const RunPace pace = run_pace(result_times);
    d.frames_per_second = pace.frames_per_second;
    d.timed_frames = pace.timed_frames;
    if (log) {
        d.log_path = log->path;
        d.plate_det_thresh = log->plate_det_thresh;
        d.input_list = log->input_list;
    }
    d.models = find_models(log, models_dir, d.models_from);
    return d;
}

std::string utc_time(long long unix_seconds, long long same_day_as) {
    const auto day_of = [](long long t) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        return tm;
    };
    const std::tm tm = day_of(unix_seconds);
    char buf[64];
    bool same_day = false;
    if (same_day_as >= 0) {
        const std::tm other = day_of(same_day_as);
        // Days are compared by year and day of year in UTC, so two times an hour apart across
        // midnight UTC count as different days.
        same_day = other.tm_year == tm.tm_year && other.tm_yday == tm.tm_yday;
    }
    // 64 bytes easily hold the longest form, "YYYY-MM-DD HH:MM:SS UTC", which is 23 characters.
    std::strftime(buf, sizeof buf, same_day ? "%H:%M:%S UTC" : "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}
