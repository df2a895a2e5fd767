/*
 * Runs one platebench validation as shards under GNU parallel and merges their outputs into the
 * output folder. run_sharded checks platebench's input files once, splits the case list into shard
 * lists in a work folder beside the output folder, and runs parallel with a command that runs
 * platebench on each list here or over ssh, watching the shards' frame tables for progress while
 * it waits. On failure it names the failing shard from parallel's logs; on success it unpacks
 * remote outputs and merges everything with moves. WorkDir removes the work folder and
 * OutputFolders takes away empty output folders it made whenever the run throws.
 */
#include "shard_run.h"

#include "case_rows.h"
#include "shard_failure.h"
#include "shard_merge.h"
#include "shard_plan.h"
#include "shard_progress.h"

#include "driver/args.h"
#include "driver/text_util.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// platebench's options that take a value, so a value is never read as an option.
const char* const kValueOptions[] = {"--input-mode",     "--plate-det-model", "--plate-corner-model",
                                     "--ppocr-det-model", "--ppocr-rec-model", "--dict-region",
                                     "--ocr-dict",         "--input-list",      "--output-dir",
                                     "--plate-det-thresh"};

// parse_args wants an argv with a program name and a closing null; storage owns the strings while
// the call reads them.
Args parse_platebench_args(const std::vector<std::string>& args) {
    std::vector<std::string> storage = {"platebench"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return parse_args(static_cast<int>(storage.size()), argv.data());
}

// A folder of this run's own beside the output folder, removed however the run ends.
struct WorkDir {
    std::string path;
    // Beside the output folder it most often shares its file system, where the merge's renames can
    // move case folders instead of copying them.
    explicit WorkDir(const std::string& output_dir) {
        fs::path out = output_dir;
        // "out/" has an empty file name, so its parent path "out" is used instead.
        if (!out.has_filename()) out = out.parent_path(); // "out/" is "out", not a folder inside it
        fs::path parent = out.parent_path();
        // A bare "out" has an empty parent, which stands for the current folder.
        if (parent.empty()) parent = ".";
        std::string pattern = (fs::absolute(parent) / ".plateshard-XXXXXX").string();
        // mkdtemp replaces the XXXXXX with a unique name and makes the folder, readable only by
        // its owner.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdir failed: " + pattern);
        path = pattern;
    }
    ~WorkDir() {
        std::error_code ignored;
        // Errors are ignored, since a destructor must not throw.
        fs::remove_all(path, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
};

// An empty PATH entry means the current folder, as in the shell: "a:b:" tries a, b and ".", and an
// unset PATH tries only ".".
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

// Runs argv in cwd with its standard output on our standard error, so that
// our own standard output carries the final block alone; or with both its
// streams into output_file. A Ctrl-C reaches the child too; we outlive it to
// remove the work folder. While it runs, tick is called about five times a second.
int run_program(const std::vector<std::string>& args, const std::string& cwd, const std::string& output_file = "",
                const std::function<void()>& tick = {}) {
    std::vector<char*> argv;
    std::vector<std::string> storage = args;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Buffered output is flushed before forking so the child cannot write it a second time.
    std::cout.flush();
    std::cerr.flush();
    struct sigaction ignore = {}, old_int = {};
    ignore.sa_handler = SIG_IGN;
    // The parent ignores SIGINT while the child runs so it survives a Ctrl-C; the child restores
    // the old handling, since an ignored signal stays ignored across exec.
    sigaction(SIGINT, &ignore, &old_int);
    const pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &old_int, nullptr);
        const int null_in = open("/dev/null", O_RDONLY);
        // Standard input from /dev/null keeps the child from reading the terminal.
        if (null_in >= 0) dup2(null_in, STDIN_FILENO);
        if (output_file.empty()) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            const int log = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // 127, as a shell gives for a command that cannot run, when the log cannot be opened
            // or exec fails.
            if (log < 0) _exit(127);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        if (chdir(cwd.c_str()) == 0) execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    pid_t waited = -1;
    while (pid > 0) {
        // With a tick the parent polls every 200 ms; without one it blocks until the child ends.
        waited = waitpid(pid, &status, tick ? WNOHANG : 0);
        // An interrupted wait is retried; any other wait error ends the loop.
        if (waited == pid || (waited < 0 && errno != EINTR)) break;
        if (waited == 0) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    if (pid < 0) throw std::runtime_error("fork failed: " + args[0]);
    if (waited < 0) throw std::runtime_error("waitpid failed: " + args[0]);
    // A death by signal maps to 128 plus its number, as in the shell: SIGTERM gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as the empty string.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The output folder and its cases/ exist from the start, as platebench makes
// them; a run that fails takes away what it made and left empty.
class OutputFolders {
public:
    // Records which folders did not exist yet, so that the destructor removes only folders this
    // run made.
    explicit OutputFolders(const std::string& output_dir) : dirs_{output_dir, output_dir + "/cases"} {
        for (const std::string& d : dirs_) {
            std::error_code ec;
            made_.push_back(!fs::exists(d, ec));
            ensure_dir(d);
        }
    }
    ~OutputFolders() {
        if (kept_) return;
        // cases/ is removed before the output folder, so that the output folder can be empty when
        // its turn comes.
        for (size_t i = dirs_.size(); i-- > 0;) {
            std::error_code ec;
            if (made_[i] && fs::is_empty(dirs_[i], ec)) fs::remove(dirs_[i], ec);
        }
    }
    void keep() { kept_ = true; }
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;

private:
    std::vector<std::string> dirs_;
    std::vector<bool> made_;
    bool kept_ = false;
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

bool platebench_takes_value(const std::string& arg) {
    return std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) != std::end(kValueOptions);
}

std::vector<std::string> shard_platebench_args(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--fail-on-error") continue;
        if (!platebench_takes_value(a)) {
            kept.push_back(a);
            continue;
        }
        const bool whole_run = a == "--input-list" || a == "--output-dir";
        if (!whole_run) kept.push_back(a);
        if (i + 1 < args.size()) {
            ++i;
            if (!whole_run) kept.push_back(args[i]);
        }
    }
    return kept;
}

// {%} is parallel's job slot number. With 4 jobs on 16 cores slot 3 gives s = 2 and cores 8-11;
// with 4 jobs on 2 cores slot 1 gives 0-0, the floor of one core keeping b from falling below a.
std::string pin_to_slot_cores(int jobs) {
    if (jobs < 2) return "";
    const std::string j = std::to_string(jobs);
    // Slot s of J takes cores [s*c/J, (s+1)*c/J) of the c the job may use, at least one.
    // Where those numbers are not the job's own cores (a cpuset that starts past 0),
    // taskset refuses the trial run and the shard runs unpinned.
    return "c=$(nproc); s=$(( ({%} - 1) % " + j + " )); a=$(( s * c / " + j + " )); b=$(( (s + 1) * c / " + j +
           " - 1 )); [ \"$b\" -lt \"$a\" ] && b=$a; taskset -c \"$a-$b\" true 2>/dev/null && "
           "pin=\"taskset -c $a-$b\"; ";
}

std::string shard_command(const std::string& platebench, const std::vector<std::string>& args,
                          const std::string& cwd, bool remote, int jobs) {
    // A local shard execs platebench so that parallel's signals reach it directly; a remote one
    // keeps its shell to pack the output afterwards.
    std::string run = "cd " + shell_quote(cwd) + " && " + (remote ? "" : "exec ") + "$pin " + shell_quote(platebench);
    for (const auto& a : args) run += " " + shell_quote(a);
    // parallel puts the shard name in for {}; w holds the folder the job started in, taken before
    // the cd, so list and output paths resolve there.
    run += " --input-list \"$w\"/{}.csv --output-dir \"$w\"/{}.out";
    const std::string start = "w=$PWD; pin=; " + pin_to_slot_cores(jobs);
    if (!remote) return start + run;
    // A remote shard's output is packed into one tar and its folder removed, so that --return
    // brings back a single file.
    return start + "(" + run + ") && tar -C \"$w\" -cf \"$w\"/{}.tar {}.out && rm -rf \"$w\"/{}.out";
}

// Each --sshlogin counts its comma-separated entries, ",," and a backslash-escaped character
// counting as no separator: "a,b" gives 2 and "a,,b" gives 1. A login file counts its non-blank
// lines not starting with #, and the result is at least 1.
int machine_count(const RunOptions& options) {
    int machines = 0;
    for (const auto& login : options.sshlogins) {
        machines += 1;
        for (size_t i = 0; i < login.size(); ++i) {
            if (login[i] == '\\' || (login[i] == ',' && i + 1 < login.size() && login[i + 1] == ',')) ++i;
            else if (login[i] == ',') ++machines;
        }
    }
    for (const auto& file : options.sshlogin_files) {
        std::ifstream in(file);
        if (!in) throw std::runtime_error("failed to open: " + file);
        std::string line;
        while (std::getline(in, line)) {
            line = trim(line);
            if (!line.empty() && line[0] != '#') ++machines;
        }
    }
    return std::max(machines, 1);
}

int run_sharded(const RunOptions& options, std::ostream& out) {
    const auto split_start = std::chrono::steady_clock::now();
    const Args args = parse_platebench_args(options.platebench_args);
    // The start-up checks of platebench, so that a missing file is one error, not one per shard.
    for (const std::string* path : {&args.plate_corner_model, &args.ppocr_det_model, &args.ppocr_rec_model,
                                    &args.dict_region, &args.ocr_dict, &args.input_list})
        check_file(*path);
    // Frame mode always uses the detector; auto uses it only when the detector model file exists.
    const bool use_plate_det =
        args.input_mode == "frame" || (args.input_mode == "auto" && file_exists(args.plate_det_model));
    if (use_plate_det) check_file(args.plate_det_model);
    // Made after the file checks; any later throw takes away the folders it made while they are
    // still empty.
    OutputFolders output_folders(args.output_dir);
    if (!on_path("parallel")) throw std::runtime_error("missing program: parallel");
    // The run's facts, in platebench's own start-up form where it has one, so that a kept
    // log of this run tells platereport what the output tree does not record.
    std::cerr << "[INFO] input_list=" << args.input_list << "\n[INFO] input_mode=" << args.input_mode
              << "\n[INFO] use_plate_det=" << (use_plate_det ? "true" : "false")
              << "\n[INFO] plate_det_thresh=" << args.plate_det_thresh << "\n";
    if (use_plate_det) std::cerr << "[INFO] model=" << args.plate_det_model << "\n";
    for (const std::string* model : {&args.plate_corner_model, &args.ppocr_det_model, &args.ppocr_rec_model})
        std::cerr << "[INFO] model=" << *model << "\n";

    const CaseRows list = read_case_rows(args.input_list);
    const std::vector<CaseItem> cases = case_items(list);
    std::cerr << "[INFO] cases=" << cases.size() << "\n";
    // Unless --shards is given, one shard per job slot on every machine: -j 4 with 3 logins wants
    // 12, then capped by cluster_count and kept at least 1.
    const int wanted = options.shards > 0 ? options.shards : options.jobs * machine_count(options);
    const int shards = std::max(1, std::min(wanted, cluster_count(cases)));
    const std::vector<int> shard_of = assign_shards(cases, shards);

    const WorkDir work(args.output_dir);
    // Shard files are named after the work folder, so names differ from run to run.
    const std::string prefix = fs::path(work.path).filename().string() + ".";
    write_shard_lists(list, shard_of, shards, work.path, prefix);
    const double split_ms = ms_since(split_start);

    const auto runs_start = std::chrono::steady_clock::now();
    const bool remote = !options.sshlogins.empty() || !options.sshlogin_files.empty();
    // Each shard's lines go to one log, tagged with its name, rather than to the terminal one
    // shard after another; the terminal shows the progress of all of them.
    std::vector<std::string> parallel = {"parallel", "-j", std::to_string(options.jobs), "--halt", "now,fail=1",
                                         "--tag", "--joblog", "jobs.log"};
    if (!options.ssh.empty()) parallel.insert(parallel.end(), {"--ssh", options.ssh});
    for (const auto& login : options.sshlogins) parallel.insert(parallel.end(), {"--sshlogin", login});
    for (const auto& file : options.sshlogin_files)
        parallel.insert(parallel.end(), {"--slf", fs::absolute(file).string()});
    // Remote jobs get their shard list sent, their tar returned and their remote files removed.
    if (remote) parallel.insert(parallel.end(), {"--transferfile", "{}.csv", "--return", "{}.tar", "--cleanup"});
    parallel.push_back(shard_command(fs::absolute(options.platebench).string(),
                                     shard_platebench_args(options.platebench_args), fs::current_path().string(),
                                     remote, options.jobs));
    // The shard names after ":::" are the arguments parallel runs the command on, one job each.
    parallel.push_back(":::");
    std::vector<std::string> shard_dirs, shard_names;
    std::vector<ShardWatch> watches;
    const auto cases_of_shard = shard_cases(shard_of, shards);
    for (int s = 0; s < shards; ++s) {
        const std::string name = shard_name(prefix, s, shards);
        parallel.push_back(name);
        shard_names.push_back(name);
        shard_dirs.push_back(work.path + "/" + name + ".out");
        watches.push_back({CsvRowCounter(shard_dirs.back() + "/frame_summary.csv"), work.path + "/" + name + ".tar",
                           static_cast<long>(cases_of_shard[static_cast<size_t>(s)].size()), 0});
    }
    const long frame_total = static_cast<long>(cases.size());
    ProgressLine progress(std::cerr, isatty(STDERR_FILENO) == 1);
    const auto seconds = [&] { return ms_since(runs_start) / 1000.0; };
    // parallel runs in the work folder, both of its streams into shards.log, with progress updated
    // on each tick.
    const int parallel_code = run_program(parallel, work.path, work.path + "/shards.log",
                                          [&] { progress.update(frames_done(watches, remote), frame_total, seconds()); });
    // The last progress is shown before the exit code is looked at, so a failed run still ends its
    // line.
    progress.finish(frames_done(watches, remote), frame_total, seconds());
    if (parallel_code != 0) {
        const ShardFailure failure = find_shard_failure(shard_names, read_whole(work.path + "/shards.log"),
                                                        read_whole(work.path + "/jobs.log"));
        throw std::runtime_error(shard_failure_message(failure, shards, parallel_code));
    }
    if (remote)
        for (int s = 0; s < shards; ++s) {
            const std::string tar = shard_name(prefix, s, shards) + ".tar";
            // A missing tar is skipped here; the merge then reports that shard's output as
            // missing.
            if (file_exists(work.path + "/" + tar) && run_program({"tar", "-xf", tar}, work.path) != 0)
                throw std::runtime_error("failed to unpack shard output: " + work.path + "/" + tar);
        }
    const double runs_ms = ms_since(runs_start);

    const auto merge_start = std::chrono::steady_clock::now();
    const MergedRun merged = read_shard_outputs(cases, shard_dirs);
    // Case folders are moved rather than copied, since the work folder is removed afterwards
    // anyway.
    const int code = write_merged_run(merged, args.output_dir, args.fail_on_error, true, out);
    // The output folders are kept only once the merge has written its results.
    output_folders.keep();
    // The timings go to standard error, leaving standard output to the final block.
    std::cerr << "[INFO] shards=" << shards << " split_ms=" << static_cast<long>(split_ms)
              << " shard_runs_ms=" << static_cast<long>(runs_ms)
              << " merge_ms=" << static_cast<long>(ms_since(merge_start)) << "\n";
    return code;
}
