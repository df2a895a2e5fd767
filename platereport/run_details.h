// The run details of the report: when the run wrote its files, how fast it
// went, which programs' version and which model files it used.
#pragma once

#include "run_log.h"
#include "run_tree.h"

#include <string>
#include <vector>

// Modification time in Unix seconds (to the file system's resolution), -1 for a file that is not there.
double modified_time(const std::string& path);

// Pace from the times the frames' result files were written: the frames after
// the first over the span from the first to the last. A span under a second
// says more about the file system's clock than about the run (0 then).
struct RunPace {
    double frames_per_second = 0;
    long timed_frames = 0;
};
RunPace run_pace(std::vector<double> result_times);

// Name, size and SHA-256 head of the file at path; name stays as given.
ModelFile describe_model(const std::string& name, const std::string& path);

// The models the log names, found at their recorded path or by file name in
// models_dir; without a log, every regular file of models_dir; without
// either, none (not recorded).
std::vector<ModelFile> find_models(const RunLog* log, const std::string& models_dir, std::string& models_from);

RunDetails read_run_details(const RunTree& tree, const RunLog* log, const std::string& models_dir);

// "2026-12-14 15:58:48 UTC", or "15:58:48 UTC" after a time of the same day
// when given one.
std::string utc_time(long long unix_seconds, long long same_day_as = -1);
