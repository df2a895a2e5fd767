#!/usr/bin/env python3
"""Turns a program's plain-text manual (docs/man/<program>.txt) into its
gzipped man page and, optionally, a C++ header holding its --help text.

The text is what a reader sees: the first line is "name - summary"; a line
at column 0 starts a section; body lines are indented four spaces; in a list
(options, exit codes, files) the term is indented four and its description
eight. SYNOPSIS and EXAMPLES are kept line for line. The help text is the
SYNOPSIS (as "Usage:") and the OPTIONS section.
"""
import argparse
import gzip
import io
import sys

VERBATIM_SECTIONS = {"SYNOPSIS", "EXAMPLES"}


def parse(text):
    lines = text.split("\n")
    if " - " not in lines[0]:
        sys.exit("first line must be 'name - summary': " + lines[0])
    name, summary = lines[0].split(" - ", 1)
    sections = []
    for line in lines[1:]:
        if line and not line.startswith(" "):
            sections.append((line.strip(), []))
        elif sections:
            sections[-1][1].append(line.rstrip())
        elif line.strip():
            sys.exit("text before the first section: " + line)
    for _, body in sections:
        while body and not body[-1]:
            body.pop()
        while body and not body[0]:
            body.pop(0)
        for line in body:
            if line and not line.startswith("    "):
                sys.exit("body line not indented four spaces: " + line)
    return name.strip(), summary.strip(), sections


def roff_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def roff_term(term):
    if not term.startswith("-"):
        return "\\fB" + roff_escape(term) + "\\fR"
    words = []
    for word in term.split(" "):
        if word.startswith("-"):
            words.append("\\fB" + roff_escape(word) + "\\fR")
        else:
            words.append("\\fI" + roff_escape(word) + "\\fR")
    return " ".join(words)


def indent(line):
    return len(line) - len(line.lstrip(" "))


def roff_section(title, body):
    out = [".SH " + roff_escape(title)]
    if title in VERBATIM_SECTIONS:
        out.append(".nf")
        out += [roff_escape(line[4:]) if line else "" for line in body]
        out.append(".fi")
        return out
    paragraph_open = False
    for i, line in enumerate(body):
        following = body[i + 1] if i + 1 < len(body) else ""
        if not line:
            out.append(".PP")
            paragraph_open = False
        elif indent(line) == 4 and indent(following) >= 8 and following.strip():
            out += [".TP", roff_term(line.strip())]
            paragraph_open = True
        else:
            if not paragraph_open and out[-1] != ".PP" and not out[-1].startswith(".SH"):
                out.append(".PP")
            out.append(roff_escape(line.strip()))
            paragraph_open = True
    return out


def man_page(name, summary, sections, version, date):
    out = ['.TH %s 1 "%s" "platebench %s" "User Commands"' % (name.upper(), date, version),
           ".SH NAME", "%s \\- %s" % (roff_escape(name), roff_escape(summary))]
    for title, body in sections:
        out += roff_section(title, body)
    return "\n".join(out) + "\n"


def help_text(sections):
    found = dict(sections)
    if "SYNOPSIS" not in found or "OPTIONS" not in found:
        sys.exit("the help needs a SYNOPSIS and an OPTIONS section")
    synopsis = [line[4:] for line in found["SYNOPSIS"] if line]
    out = ["Usage: " + synopsis[0]] + ["       " + line for line in synopsis[1:]]
    out += ["", "Options:"] + [line[2:] for line in found["OPTIONS"]]
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("source")
    ap.add_argument("--man", required=True, help="gzipped man page to write")
    ap.add_argument("--version", required=True)
    ap.add_argument("--date", default="")
    ap.add_argument("--help-header", help="C++ header to write with the help text")
    ap.add_argument("--help-name", default="kHelpText")
    a = ap.parse_args()

    with open(a.source, encoding="utf-8") as f:
        name, summary, sections = parse(f.read())

    page = man_page(name, summary, sections, a.version, a.date).encode("utf-8")
    # No name and no time stamp in the gzip header: the same page gives the same bytes.
    buf = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buf, compresslevel=9, mtime=0) as gz:
        gz.write(page)
    with open(a.man, "wb") as f:
        f.write(buf.getvalue())

    if a.help_header:
        text = help_text(sections)
        if ')help"' in text:
            sys.exit("the help text holds the raw string's end")
        with open(a.help_header, "w", encoding="utf-8") as f:
            f.write("// The --help text, made from %s by cmake/man_page.py.\n#pragma once\n\n" % a.source.split("/")[-1])
            f.write('inline constexpr const char* %s = R"help(%s)help";\n' % (a.help_name, text))


if __name__ == "__main__":
    main()
