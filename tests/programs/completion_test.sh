#!/usr/bin/env bash
# The completion functions on typed command lines, with bash-completion's two
# helpers stood in for: _filedir reports what it was asked to complete.
set -u
_init_completion() {
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD
}
_filedir() { COMPREPLY=("<files $*>"); }
source "$1"

failures=0
# expect <function> "<wanted>" <word>...: the last word is the one completed.
expect() {
  local function=$1 want=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  if [ "${COMPREPLY[*]}" != "$want" ]; then
    echo "$* => '${COMPREPLY[*]}', wanted '$want'"
    failures=$((failures + 1))
  fi
}

expect _platebench "--input-mode" platebench --input-m
expect _platebench "frame" platebench --input-mode f
expect _platebench "<files txt>" platebench --ocr-dict ""
expect _platebench "<files csv>" platebench --fail-on-error --input-list ""
expect _platebench "<files -d>" platebench --output-dir ""
expect _platebench "--plate-det-model --plate-corner-model --plate-det-thresh" platebench --pl
expect _platebench "--version" platebench --ver
expect _cornercheck "<files @(rknn|onnx)>" cornercheck ""
expect _cornercheck "--version" cornercheck --v
expect _cornercheck "<files @(jpg|jpeg|png|bmp|JPG|JPEG|PNG|BMP)>" cornercheck m.rknn ""
expect _cornercheck "<files -d>" cornercheck m.rknn a.jpg ""
expect _cornercheck "" cornercheck m.rknn a.jpg out ""
expect _platereport "--out" platereport --o
expect _platereport "<files html>" platereport out --out ""
expect _platereport "<files -d>" platereport ""
expect _plateshard "split merge run --help --version" plateshard ""
expect _plateshard "roi frame auto" plateshard run -j 2 --input-mode ""
expect _plateshard "--platebench --plate-det-model --plate-corner-model --plate-det-thresh" plateshard run --pl
expect _plateshard "--move" plateshard merge --m
expect _plateshard "<files -d>" plateshard merge --input-list l.csv ""
expect _plateshard "--input-list --shards --out --help" plateshard split --

[ "$failures" -eq 0 ] || { echo "$failures completions wrong"; exit 1; }
