#!/usr/bin/python3
"""Chooses among the snapshots of a training pass as the shipped models were chosen: the shipped model and
each snapshot read the selection sets through platebench in roi mode (bench/run), and one table gives the
frames (groups) judged "correct" on each set and over all of them.

  select_snapshots.py --kind rec|corner|det|textdet SNAPSHOT... [--sets DIR] [--out DIR] [--only NAME,...] [--scale K]

The selection sets are made in --sets on first use by tools/synth/generate.py. Their seeds are used neither
for training nor for the figures of the held-out sets, so a model chosen on them can still be measured
honestly on those: held-out faces (ho), the same plates under the held-out camera (hc), condensed held-out
faces (cond) and classic plates (cl). --scale K makes sets of K times the frames (K below 1 for a quick look;
a set of another size is another set, kept in a folder of its own)."""
import argparse
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATE = os.path.join(ROOT, "tools", "synth", "generate.py")
BENCH = os.path.join(ROOT, "bench", "run.py")

# (name, frames, generate.py options besides --out and --count)
SETS = (
    ("ho", 300, ["--seed", "5454", "--frames-per-group", "3", "--style", "real_held_out", "--no-scenes"]),
    ("hc", 300, ["--seed", "5454", "--frames-per-group", "3", "--style", "real_held_out", "--no-scenes",
                 "--camera", "held_out"]),
    ("cond", 300, ["--seed", "5656", "--frames-per-group", "3", "--style", "real_condensed_held_out",
                   "--no-scenes"]),
    ("cl", 150, ["--seed", "5151", "--frames-per-group", "3"]),
)
KINDS = {"rec": "--rec-model", "corner": "--corner-model", "det": "--det-model", "textdet": "--textdet-model"}


def set_dir(sets, name, count):
    return os.path.join(sets, "%s_%d" % (name, count))


def make_set(sets, name, count, options):
    out = set_dir(sets, name, count)
    # the case lists are written as the frames are, so a set whose making was cut short is made again
    done = os.path.join(out, ".complete")
    if not os.path.exists(done):
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run([sys.executable, GENERATE, "--out", out, "--count", str(count)] + options, check=True,
                       stdout=subprocess.DEVNULL)
        with open(done, "w", encoding="utf-8") as f:
            f.write(" ".join(options) + "\n")
    return out


def read(model_flag, model, cases, out, bench_args):
    """(frames correct, groups correct) of one run of bench/run; model None: the shipped one."""
    cmd = [sys.executable, BENCH, "--input-list", cases, "--runs", "0", "--out", out] + bench_args
    if model:
        cmd += [model_flag, model]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "run_roi", "FINAL_RESULT.json"), encoding="utf-8") as f:
        res = json.load(f)
    return res["frame_correct"], res["group_correct"]


def table(labels, names, results):
    """Markdown: a row a set and a total row, a column a model; the largest total is marked."""
    totals = [sum(results[(n, lab)][0] for n in names) for lab in labels]
    lines = ["| set | " + " | ".join(labels) + " |", "|---" * (len(labels) + 1) + "|"]
    for n in names:
        lines.append("| %s | " % n + " | ".join("%d (%d)" % results[(n, lab)] for lab in labels) + " |")
    best = max(totals)
    lines.append("| total | " + " | ".join("%d%s" % (t, " *" if t == best else "") for t in totals) + " |")
    return "\n".join(lines)


def label_of(path, taken):
    base = os.path.splitext(os.path.basename(path))[0]
    label, i = base, 2
    while label in taken:
        label, i = "%s_%d" % (base, i), i + 1
    return label


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("snapshots", nargs="+", help="compiled models to compare with the shipped one")
    ap.add_argument("--kind", choices=sorted(KINDS), default="rec", help="which of the four models they are")
    ap.add_argument("--sets", default="/tmp/plate_select/sets", help="folder of the selection sets")
    ap.add_argument("--out", default="/tmp/plate_select/runs", help="folder of the runs")
    ap.add_argument("--only", help="comma-separated names of the sets to read (default: all)")
    ap.add_argument("--scale", type=float, default=1.0, help="sets of this many times the frames")
    ap.add_argument("--bench-arg", action="append", default=[],
                    help="passed on to bench/run (e.g. --bench-arg=--bin=DIR)")
    args = ap.parse_args()
    chosen = SETS
    if args.only:
        wanted = args.only.split(",")
        unknown = [w for w in wanted if w not in [s[0] for s in SETS]]
        if unknown:
            ap.error("no selection set named %s (they are %s)" % (", ".join(unknown), ", ".join(s[0] for s in SETS)))
        chosen = [s for s in SETS if s[0] in wanted]
    for path in args.snapshots:
        if not os.path.isfile(path):
            ap.error("no such model: " + path)
    if args.scale <= 0:
        ap.error("--scale must be above 0")
    models, labels = [(None, "shipped")], ["shipped"]
    for path in args.snapshots:
        lab = label_of(path, labels)
        models.append((os.path.abspath(path), lab))
        labels.append(lab)
    results = {}
    for name, frames, options in chosen:
        # whole groups of three frames
        count = max(3, int(round(frames * args.scale / 3.0)) * 3)
        made = make_set(args.sets, name, count, options)
        for model, lab in models:
            out = os.path.join(args.out, "%s_%s" % (lab, os.path.basename(made)))
            results[(name, lab)] = read(KINDS[args.kind], model, os.path.join(made, "cases_roi.csv"), out,
                                        args.bench_arg)
            print("%s %s: %d frames (%d groups)" % ((name, lab) + results[(name, lab)]), file=sys.stderr, flush=True)
    print(table(labels, [s[0] for s in chosen], results))


if __name__ == "__main__":
    main()
