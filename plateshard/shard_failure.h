// Which shard ended a sharded run, on which case and why, told from the
// shards' output as GNU parallel kept it (each line tagged with its shard,
// "--tag") and from parallel's job log.
#pragma once

#include <string>
#include <vector>

struct ShardFailure {
    int shard = -1;       // index into the shard names; -1 when none can be told
    std::string case_path; // the image of its last case banner; empty before the first
    std::string reason;    // its "[ERROR] " text, or how it ended
};

// shard_names in shard order; log is the tagged output, job_log parallel's --joblog file.
ShardFailure find_shard_failure(const std::vector<std::string>& shard_names, const std::string& log,
                                const std::string& job_log);

// The one line for a failed run: "shard 2 of 3, case img/x.png: failed to read image: img/x.png".
std::string shard_failure_message(const ShardFailure& failure, int shard_count, int parallel_code);
