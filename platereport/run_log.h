// What a kept standard-error log of platebench (or of plateshard run) says
// about its run: the start-up facts, the models it loaded, the last case it
// began and the error that ended it.
#pragma once

#include <string>
#include <vector>

struct RunLog {
    std::string path;
    std::string input_mode, use_plate_det;   // as written; empty when absent
    long cases = -1;                          // frames the list holds; -1 when absent
    std::string input_list, plate_det_thresh; // plateshard run records these, platebench does not
    std::vector<std::string> models;          // paths as loaded, in load order
    std::string last_case;                    // image path of the last case banner
    long last_case_number = 0;                // its n of "CASE n/N"
    std::string error;                        // text of the first "[ERROR] " line
};

// Whether text looks like such a log: a start-up line or a case banner.
bool looks_like_run_log(const std::string& text);

RunLog parse_run_log(const std::string& text, const std::string& path);
