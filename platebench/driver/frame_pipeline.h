// One case through the whole recognition chain.
#pragma once

#include "driver/model_setup.h"
#include "driver/platebench.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// What every frame of a run shares: the loaded models, the detector threshold
// and the word lists. Lives as long as the run.
struct FrameRun {
    PlateModels& models;
    bool use_plate_det = false;
    float plate_det_thresh = 0.0f;
    const std::vector<std::string>& region_words;
    const std::vector<std::string>& dict;
};

struct FrameOutcome {
    FrameResult frame;
    std::string status; // "correct", "check" or "unknown"
};

// The region with its corners: circle k under the line leaving it, corners
// rounded half to even.
cv::Mat draw_corner_debug(const cv::Mat& roi, const std::vector<cv::Point2f>& corners);

// Runs case number index (from 0) of total into case_dir, which must exist.
// Writes the case's pictures; the result files are the caller's.
FrameOutcome process_case(const FrameRun& run, const CaseItem& item, size_t index, size_t total,
                          const std::string& case_dir);
