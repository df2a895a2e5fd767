// platereport: turns one platebench output tree into an HTML report.
#include "html_report.h"
#include "html_text.h"
#include "run_tree.h"

#include "build_info.h"
#include "platereport_help.h"

#include <iostream>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    std::string dir, out_file;
    ReportInputs inputs;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "-h" || arg == "--help") {
                std::cout << kHelpText;
                return 0;
            }
            if (arg == "--version") {
                std::cout << "platereport " << PLATEBENCH_VERSION << "\n" << "runtime: " << PLATEBENCH_RUNTIME << "\n";
                return 0;
            }
            if (arg == "--out") {
                if (i + 1 >= argc) throw std::runtime_error("missing value for --out");
                out_file = argv[++i];
            } else if (arg == "--log" || arg == "--models") {
                if (i + 1 >= argc) throw std::runtime_error("missing value for " + arg);
                (arg == "--log" ? inputs.log_file : inputs.models_dir) = argv[++i];
            } else if (!arg.empty() && arg[0] == '-') {
                throw std::runtime_error("unknown argument: " + arg);
            } else if (dir.empty()) {
                dir = arg;
            } else {
                throw std::runtime_error("unexpected argument: " + arg);
            }
        }
        // With no tree named, the help text goes to standard error and the exit status is 1
        // instead of 0.
        if (dir.empty()) {
            std::cerr << kHelpText;
            return 1;
        }
        // Keep joined paths free of a doubled separator.
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // The default report sits inside the tree, so "runs/a/" is trimmed to "runs/a" and the
        // report goes to "runs/a/report.html".
        if (out_file.empty()) out_file = dir + "/report.html";
        const RunTree tree = read_run_tree(dir, inputs);
        write_text_file(out_file, render_report(tree, tree_href(out_file, dir)));
        // One summary line goes to standard output, and " partial" is added when the tree was read
        // as a stopped run.
        std::cout << "report=" << out_file << " frames=" << tree.frames.size() << " groups=" << tree.groups.size()
                  << (tree.partial.partial ? " partial" : "") << "\n";
    } catch (const std::exception& e) {
        // Any std::exception from argument parsing, reading the tree or writing the report ends
        // here with exit status 1.
        std::cerr << "[ERROR] " << e.what() << "\n";
        return 1;
    }
    return 0;
}
