// Command line and start-up checks.
#pragma once

#include "driver/platebench.h"

#include <ostream>
#include <set>
#include <string>

// What the command line said beyond the values in Args.
struct CommandLineSeen {
    std::set<std::string> options; // every option given, as typed
    bool help = false;              // "-h"/"--help" ended the walk; the caller prints the usage
    bool version = false;           // "--version" ended the walk; the caller prints the version
};

// Throws std::runtime_error on a bad line. "-h", "--help" and "--version" end the walk
// and are reported in seen.
Args parse_args(int argc, char** argv, CommandLineSeen* seen = nullptr);
void print_usage(std::ostream& out);
// Name and version, the runtime the models run on, and the data folder
// defaults fall back to ("" for none).
void print_version(std::ostream& out, const std::string& data_dir);
// Throws "missing required file: " + path.
void check_file(const std::string& path);
