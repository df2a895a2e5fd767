#!/usr/bin/env bash
# Checks what the install rules and the packages ship:
#   1. cmake --install into a staging directory; the sample set from there
#      with the built-in defaults reads 12 of 12, and the other two programs run;
#      cmake --install --prefix: platebench started from another folder with
#      only --input-list and --output-dir finds its models and word lists, and
#      every program answers --version;
#   2. the amd64 .deb (and .tar.gz) from build/: it holds the man pages, the
#      bash completion and the Debian changelog; apt-get installs it, the sample
#      set runs from /usr/share/platebench and from another folder, apt-get
#      purges it and none of its files is left;
#   3. the arm64 .deb from build-aarch64/: unpacked, its platebench reads one
#      case under qemu (left out with --no-arm64).
# build/ and build-aarch64/ are reused as scripts/test.sh and
# scripts/cross_build.sh leave them; they are made only when missing.
# Installs and removes a package on this machine: needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
arm64=1
case "${1:-}" in
  --no-arm64) arm64=0 ;;
  "") ;;
  *) echo "usage: $0 [--no-arm64]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# dpkg-shlibdeps for the dependencies; CPack looks for file before it.
bash scripts/apt_install.sh dpkg-dev file

work=$(mktemp -d)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -q platebench >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}
stage_start=$SECONDS
timings=()
lap() {
  timings+=("$1: $((SECONDS - stage_start))s")
  echo "package test: $1 done"
  stage_start=$SECONDS
}

# expect_final <stdout file> <frames>: every frame and group correct.
expect_final() {
  grep -qx "frame_total=$2 frame_correct=$2 frame_check_or_failed=0" "$1" && grep -q " group_check_or_failed=0$" "$1" ||
    fail "expected $2 of $2 frames correct, got: $(grep -E '^(frame|group)_total=' "$1" || echo 'no final block')"
}

# cpack_out <build dir> <generator>: runs cpack, prints the file it wrote.
cpack_out() {
  (cd "$1" && cpack -G "$2") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack -G $2 in $1"; }
  sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$work/cpack.log"
}

# absolute_list <data folder> <list> <out>: the sample list with its picture
# paths made absolute, so that it holds from any working directory.
absolute_list() {
  awk -v share="$1" 'NR == 1 { print; next } { print share "/" $0 }' "$2" > "$3"
}

# expect_version <bin folder> <data folder or "none">: each program's first
# line is "<name> <version>"; platebench and cornercheck name the data folder.
expect_version() {
  local p first
  for p in platebench cornercheck platereport plateshard; do
    "$1/$p" --version > "$work/version.out" || fail "$p --version exited with $?"
    first=$(head -n 1 "$work/version.out")
    [ "$first" = "$p $version" ] || fail "$p --version says '$first', not '$p $version'"
  done
  for p in platebench cornercheck; do
    "$1/$p" --version > "$work/version.out"
    grep -q "^data folder: $2" "$work/version.out" || fail "$p --version does not name data folder $2"
  done
}

[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build/CMakeCache.txt"
lap "native build"

# 1. Staging install.
stage="$work/stage"
DESTDIR="$stage" cmake --install build --prefix /usr/local > /dev/null
share="$stage/usr/local/share/platebench"
(cd "$share" && PATH="$stage/usr/local/bin:$PATH" platebench > "$work/stage.out" 2> "$work/stage.err") ||
  { tail -5 "$work/stage.err" >&2; fail "platebench from the staging tree failed"; }
expect_final "$work/stage.out" 12
"$stage/usr/local/bin/platereport" "$share/output/v21_product_validation" > /dev/null ||
  fail "platereport on the staged run"
"$stage/usr/local/bin/cornercheck" "$share/models/rknn/plate_corner.rknn" \
    "$share/samples/real_lpr/images/g001_f1.jpg" "$work/cornercheck" > /dev/null ||
  fail "cornercheck from the staging tree"
lap "staging install and sample set"

prefix="$work/prefix"
cmake --install build --prefix "$prefix" > /dev/null
expect_version "$prefix/bin" "$prefix/share/platebench"
absolute_list "$prefix/share/platebench" samples/real_lpr/real_lpr_expected.csv "$work/prefix_cases.csv"
elsewhere=$(mktemp -d -p "$work")
(cd "$elsewhere" && "$prefix/bin/platebench" --input-list "$work/prefix_cases.csv" --output-dir out \
    > "$work/prefix.out" 2> "$work/prefix.err") ||
  { tail -5 "$work/prefix.err" >&2; fail "platebench of the --prefix tree from another folder failed"; }
expect_final "$work/prefix.out" 12
[ -f "$elsewhere/out/FINAL_RESULT.json" ] || fail "the run from another folder wrote no out/FINAL_RESULT.json there"
expect_version "$repo/build/bin" "none"
lap "--prefix install run from another folder"

# 2. amd64 packages.
deb=$(cpack_out build DEB)
tgz=$(cpack_out build TGZ)
[ -f "$deb" ] && [ -f "$tgz" ] || fail "cpack wrote no package in build/"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "$deb is not amd64"
dpkg-deb -f "$deb" Depends | grep -q 'libopencv-core[0-9]' || fail "$deb does not depend on OpenCV"
# The archive holds the same files as the package, under one top folder.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' | sort > "$work/deb.files"
tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | sort > "$work/tgz.files"
diff -u "$work/deb.files" "$work/tgz.files" || fail "the .tar.gz and the .deb hold different files"
for f in share/man/man1/platebench.1.gz share/man/man1/cornercheck.1.gz share/man/man1/platereport.1.gz \
         share/man/man1/plateshard.1.gz share/bash-completion/completions/platebench \
         share/bash-completion/completions/cornercheck share/bash-completion/completions/platereport \
         share/bash-completion/completions/plateshard share/doc/platebench/changelog.Debian.gz; do
  grep -qx "$f" "$work/deb.files" || fail "$deb has no usr/$f"
done
dpkg-deb -x "$deb" "$work/deb_tree"
for p in platebench cornercheck platereport plateshard; do
  zcat "$work/deb_tree/usr/share/man/man1/$p.1.gz" | head -n 1 | grep -q "^\.TH ${p^^} 1 " ||
    fail "$p.1.gz is no man page"
  if command -v man > /dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$work/deb_tree/usr/share/man/man1/$p.1.gz" 2>&1 > /dev/null)
    [ -z "$warnings" ] || fail "man warns about $p.1.gz: $warnings"
  fi
done
changelog_head=$(zcat "$work/deb_tree/usr/share/doc/platebench/changelog.Debian.gz" | head -n 1)
[ "$changelog_head" = "platebench ($version) unstable; urgency=medium" ] ||
  fail "changelog.Debian.gz begins '$changelog_head'"
bash -n "$work/deb_tree/usr/share/bash-completion/completions/platebench" || fail "the completion is no bash"
lap "amd64 packages"

if dpkg-query -W -f='${Status}' platebench 2>/dev/null | grep -q "installed"; then
  fail "platebench is already installed here; remove it before this test"
fi
installed_by_us=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
[ "$(command -v platebench)" = /usr/bin/platebench ] || fail "platebench is not /usr/bin/platebench"
(cd /usr/share/platebench && platebench --output-dir "$work/deb_run" > "$work/deb.out" 2> "$work/deb.err") ||
  { tail -5 "$work/deb.err" >&2; fail "installed platebench failed"; }
expect_final "$work/deb.out" 12
absolute_list /usr/share/platebench /usr/share/platebench/samples/real_lpr/real_lpr_expected.csv "$work/deb_cases.csv"
elsewhere=$(mktemp -d -p "$work")
(cd "$elsewhere" && platebench --input-list "$work/deb_cases.csv" --output-dir out \
    > "$work/deb_elsewhere.out" 2> "$work/deb_elsewhere.err") ||
  { tail -5 "$work/deb_elsewhere.err" >&2; fail "installed platebench from another folder failed"; }
expect_final "$work/deb_elsewhere.out" 12
expect_version /usr/bin /usr/share/platebench
dpkg-query -L platebench > "$work/deb.list"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -q platebench > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove --purge platebench"; }
installed_by_us=0
! dpkg-query -W platebench > /dev/null 2>&1 || fail "dpkg still knows platebench after the purge"
# Folders shared with other packages (/usr/bin, /usr/share/doc) stay.
left=()
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  [ -d "$path" ] && dpkg-query -S "$path" > /dev/null 2>&1 && continue
  left+=("$path")
done < "$work/deb.list"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
lap "amd64 install, run, purge"

if [ "$arm64" -eq 0 ]; then
  printf '  %s\n' "${timings[@]}"
  echo "package tests (amd64 only) passed in ${SECONDS}s"
  exit 0
fi

# 3. arm64 package, run under qemu from the tree it was linked against.
# cpack builds what the build tree lacks; only a missing tree is made here.
[ -f build-aarch64/CMakeCache.txt ] || bash scripts/cross_build.sh
bash scripts/aarch64_dpkg_db.sh build-aarch64-root > /dev/null
lap "arm64 dpkg database"
deb=$(cpack_out build-aarch64 DEB)
tgz=$(cpack_out build-aarch64 TGZ)
[ -f "$deb" ] && [ -f "$tgz" ] || fail "cpack wrote no package in build-aarch64/"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not arm64"
dpkg-deb -f "$deb" Depends | grep -q 'libopencv-core[0-9]' || fail "$deb does not depend on OpenCV"
dpkg-deb -x "$deb" "$work/arm64"
share="$work/arm64/usr/share/platebench"
head -n 2 "$share/samples/real_lpr/real_lpr_expected.csv" > "$work/one_case.csv"
(cd "$share" && qemu-aarch64-static -L "$repo/build-aarch64-root" "$work/arm64/usr/bin/platebench" \
    --input-list "$work/one_case.csv" --output-dir "$work/arm64_run" > "$work/arm64.out" 2> "$work/arm64.err") ||
  { tail -5 "$work/arm64.err" >&2; fail "the arm64 platebench under qemu failed"; }
expect_final "$work/arm64.out" 1
lap "arm64 packages and one case under qemu"

printf '  %s\n' "${timings[@]}"
echo "package tests passed in ${SECONDS}s"
