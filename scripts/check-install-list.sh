#!/usr/bin/env bash
# Checks that the install list is complete: a fresh Debian 12 machine that has
# only what scripts/install-deps.sh installs (no recommended packages) must
# hold every system file a configured build resolved and every program the
# tests and benchmarks start.
#
#   check-install-list.sh BUILD_DIR... [-- EXTRA_PACKAGE...]
#
# For each BUILD_DIR, every existing path under /usr named in its
# CMakeCache.txt (libraries, include folders, CMake package files, programs)
# must be owned by a listed package or by a package in the Depends /
# Pre-Depends closure of the list. Each program in PROGRAMS below, and each
# one a test or benchmark looks for with `command -v`, that is found on this
# machine must be owned the same way. EXTRA_PACKAGE names packages that the
# caller installs itself for its own build (the arm64 cross toolchain).
# A file or program owned by a package outside the closure fails the check
# with the file and the package named.
set -euo pipefail
cd "$(dirname "$0")/.."

# Programs that tests and benchmarks start. Tests that find one missing skip,
# so a program left off the install list would silently never be compared.
PROGRAMS=(sox espeak-ng zip python3 midicsv csvmidi abc2midi fluidsynth ffmpeg lame openssl aubiopitch)

builds=()
extra=()
while (($#)); do
  if [[ "$1" == "--" ]]; then shift; extra=("$@"); break; fi
  builds+=("$1"); shift
done

mapfile -t listed < <(bash scripts/install-deps.sh --list)
listed+=("${extra[@]}")

# Every package a fresh install of the list can bring: apt lists each
# alternative of a dependency, so this closure is a little wider than what
# apt chooses, never narrower.
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${listed[@]}" 2>/dev/null \
  | grep -v '^ ' | sed 's/[<>]//g; s/:.*//' | sort -u)
if [[ -z "$closure" ]]; then
  echo "check-install-list: apt-cache found none of the listed packages (run apt-get update first)"
  exit 1
fi

# The owner of a path: as written (a development link belongs to the -dev
# package), else the file it resolves to.
owners_of() {
  local out
  out=$(dpkg -S "$1" 2>/dev/null | head -n 1) || out=""
  if [[ -z "$out" ]]; then
    out=$(dpkg -S "$(realpath "$1")" 2>/dev/null | head -n 1) || out=""
  fi
  [[ -n "$out" ]] || return 0
  # "pkg1:amd64, pkg2: /path" -> "pkg1 pkg2"
  printf '%s\n' "${out%%: /*}" | tr ',' '\n' | sed 's/^ *//; s/:.*//'
}

failures=()
check_path() {
  local path=$1 what=$2 owners o ok=0
  owners=$(owners_of "$path")
  [[ -n "$owners" ]] || return 0  # not from a package (made by the build)
  for o in $owners; do
    grep -qx -- "$o" <<<"$closure" && ok=1
  done
  ((ok)) || failures+=("$what $path belongs to $(echo $owners | tr ' ' ','), which the install list does not bring")
}

for b in "${builds[@]}"; do
  cache="$b/CMakeCache.txt"
  [[ -f "$cache" ]] || { echo "check-install-list: no $cache (configure first)"; exit 1; }
  while read -r p; do
    [[ -e "$p" ]] && check_path "$p" "file"
  done < <(grep -v '^//' "$cache" | grep -oE '(^|[=; "])/usr/[^;[:space:]"]+' | sed 's/^[=; "]//' | sort -u)
done

# Programs named in the list above and in `command -v NAME` probes of the
# tests and benchmarks.
mapfile -t probed < <(git grep -h -o -E 'command -v [a-z0-9_.+-]+' -- '*.cc' '*.h' '*.sh' \
  | awk '{print $3}' | sort -u)
for prog in $(printf '%s\n' "${PROGRAMS[@]}" "${probed[@]}" | sort -u); do
  path=$(command -v "$prog" 2>/dev/null) || continue
  [[ "$path" == /* ]] || continue  # a shell builtin or function
  check_path "$path" "program"
done

if ((${#failures[@]})); then
  echo "check-install-list: the build or the tests use what a fresh machine would not have:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "check-install-list: every resolved file and started program comes from the install list"
