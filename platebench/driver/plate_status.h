// The judging rule: how a reading compares with its expectation.
#pragma once

#include <string>

// "unknown" without an expectation, else "correct" when both texts are equal
// once space, tab, CR and LF bytes are removed, else "check".
std::string plate_status(const std::string& expected, const std::string& plate_text);
