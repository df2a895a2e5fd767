/*
 * Judges one reading against its expected plate text, ignoring whitespace differences.
 */
#include "driver/plate_status.h"

#include "driver/text_util.h"

std::string plate_status(const std::string& expected, const std::string& plate_text) {
    if (expected.empty()) return "unknown";
    return normalize_plate_text(expected) == normalize_plate_text(plate_text) ? "correct" : "check";
}
