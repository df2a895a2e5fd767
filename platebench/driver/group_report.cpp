/*
 * Buckets the frames by group id, lets vote_group pick each group's reading, judges that reading
 * with plate_status and appends one summary row per group. Because std::map iterates in key order,
 * the rows come out sorted by the bytes of the group id.
 */
#include "driver/group_report.h"

#include "driver/plate_status.h"
#include "driver/group_vote.h"

#include <map>

GroupReport group_report(const std::vector<FrameResult>& frames) {
    std::map<std::string, std::vector<FrameResult>> groups;
    for (const auto& f : frames) groups[f.group_id].push_back(f);

    GroupReport report;
    report.summary_csv = group_summary_header();
    for (const auto& [group_id, group_frames] : groups) {
        const GroupResult g = vote_group(group_frames);
        const std::string status = plate_status(g.expected, g.plate.plate_text);
        // Both "check" and "unknown" go into the failed count.
        if (status == "correct") ++report.group_correct;
        else ++report.group_check_or_failed;
        ++report.group_total;
        report.summary_csv += group_summary_row(g, status);
    }
    return report;
}
