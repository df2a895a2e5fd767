// The installed data folder: cmake --install and the packages put the models
// and word lists in <prefix>/share/platebench beside <prefix>/bin.
#pragma once

#include "driver/platebench.h"

#include <set>
#include <string>

// <folder of program_path>/../share/platebench when that is a folder, else "".
std::string data_dir_beside(const std::string& program_path);
// data_dir_beside this process's own program file.
std::string installed_data_dir();

// Each model and word-list option missing from given_options whose default is
// no file under the working directory takes data_dir's file of that name when
// there is one. The case list never does: its pictures are named relative to
// the working directory.
void fall_back_to_data_dir(Args& args, const std::set<std::string>& given_options, const std::string& data_dir);
