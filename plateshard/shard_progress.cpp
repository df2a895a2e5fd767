/*
 * Counts a sharded run's progress from its output files and prints it. CsvRowCounter reads only
 * the bytes appended since its last call, carrying its quote state across calls; frames_done turns
 * each shard's row count, or a returned tar file, into frames done; ProgressLine formats the count
 * and limits how often it is shown.
 */
#include "shard_progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

long CsvRowCounter::rows() {
    std::ifstream in(path_, std::ios::binary);
    // A file not yet there, or no longer there, leaves the last count unchanged.
    if (!in) return rows_;
    in.seekg(static_cast<std::streamoff>(offset_));
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            // Each quote flips the state, so an escaped "" flips it twice and leaves it as it was.
            if (chunk[i] == '"') in_quotes_ = !in_quotes_;
            else if (chunk[i] == '\n' && !in_quotes_) ++rows_;
        }
        // The offset moves past every byte read, so a row still missing its line feed is counted
        // on a later call once it arrives.
        offset_ += static_cast<uint64_t>(got);
    }
    return rows_;
}

long frames_done(std::vector<ShardWatch>& shards, bool remote) {
    long total = 0;
    for (ShardWatch& s : shards) {
        struct stat st{};
        if (remote && stat(s.tar.c_str(), &st) == 0) s.done = s.frames;
        else if (s.done < s.frames) s.done = std::max(s.done, std::min(s.frames, std::max(0L, s.table.rows() - 1)));
        total += s.done;
    }
    return total;
}

std::string progress_text(long done, long total, double seconds) {
    char buf[160];
    // With no frames at all the share shows 100%.
    const double share = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    int n = std::snprintf(buf, sizeof buf, "progress: %ld/%ld frames (%.0f%%)", done, total, std::floor(share));
    if (done > 0 && seconds > 0) {
        const double pace = static_cast<double>(done) / seconds;
        // Time left is the frames left over the pace so far: 100 frames in 20 s is 5 frames/s, and
        // 200 left give 40 s, shown as "0:40".
        const long left = std::lround(static_cast<double>(total - done) / pace);
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ", %.1f frames/s, %ld:%02ld left", pace,
                           left / 60, left % 60);
    }
    return std::string(buf, static_cast<size_t>(n));
}

void ProgressLine::show(long done, long total, double now_seconds) {
    const std::string text = progress_text(done, total, now_seconds);
    if (terminal_) {
        // The carriage return goes back to the line's start and ESC [K erases what a longer
        // earlier text left behind.
        out_ << "\r" << text << "\x1b[K";
        open_line_ = true;
    } else {
        out_ << text << "\n";
    }
    out_.flush();
    shown_ = true;
    shown_done_ = done;
    shown_at_ = now_seconds;
}

void ProgressLine::update(long done, long total, double now_seconds) {
    // shown_at_ starts far in the past, so the first update always shows.
    if (now_seconds - shown_at_ < 1.0) return;
    // A terminal's line shows the time left going down; a log gets a line only for new frames.
    if (!terminal_ && shown_ && done == shown_done_) return;
    show(done, total, now_seconds);
}

void ProgressLine::finish(long done, long total, double now_seconds) {
    // The final count is shown unless it was the last shown, then a terminal's line in place is
    // ended.
    if (!shown_ || done != shown_done_) show(done, total, now_seconds);
    if (open_line_) {
        out_ << "\n";
        out_.flush();
        open_line_ = false;
    }
}
