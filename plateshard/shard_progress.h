// Live progress of a sharded run, counted from the shards' own output
// folders: each frame's row reaches its shard's frame_summary.csv whole when
// the frame ends, so the rows there are the frames done.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Rows a growing CSV file has finished, read on from where the last look
// ended. A line feed inside a quoted field ends no row.
class CsvRowCounter {
public:
    explicit CsvRowCounter(std::string path) : path_(std::move(path)) {}
    // Rows whose line feed is in the file by now, the header included.
    long rows();

private:
    std::string path_;
    uint64_t offset_ = 0;
    bool in_quotes_ = false;
    long rows_ = 0;
};

// One shard's output as it comes in: its frame table while it runs here, or
// the tar file a remote shard's output comes back in, which arrives whole.
struct ShardWatch {
    CsvRowCounter table;
    std::string tar;
    long frames = 0; // cases of the shard's list
    long done = 0;
};

// Frames done over all shards; never less than at the last look, since a
// remote shard's table goes away once packed.
long frames_done(std::vector<ShardWatch>& shards, bool remote);

// "progress: 120/300 frames (40%), 8.2 frames/s, 0:22 left"; pace and time
// left once a frame is done.
std::string progress_text(long done, long total, double seconds);

// Writes the progress to a terminal in place, elsewhere one line per change,
// neither more than once a second.
class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    // now_seconds counts from the start of the shard runs.
    void update(long done, long total, double now_seconds);
    // The last state, unless already shown, and an end to the line in place.
    void finish(long done, long total, double now_seconds);

private:
    void show(long done, long total, double now_seconds);
    std::ostream& out_;
    bool terminal_;
    bool shown_ = false;
    bool open_line_ = false;
    long shown_done_ = -1;
    double shown_at_ = -1e9;
};
