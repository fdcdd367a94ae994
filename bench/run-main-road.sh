#!/usr/bin/env bash
# Builds the main road's benchmarks in Release and prints its table from one run of each
# program: the service's round trip, result sets and bound inserts (bench_service, once free and
# once with every thread of both processes pinned to one CPU for the round trip and the inserts,
# which a busy shared machine disturbs least that way), keyed against plain files (bench_vfs)
# and the collator against ICU (bench_collate). Every row is read from the `ratio <A> vs <B>
# x.xx` lines the programs print; a line a program does not print gives n/a. The programs'
# whole output is kept in the folder named at the end.
#
#   bench/run-main-road.sh            # build in build-release, 5 rounds per pair
#   BENCH_ROUNDS=9 BUILD_DIR=/tmp/b JOBS=4 bench/run-main-road.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build-release}
jobs=${JOBS:-6}

mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  exit 1
fi
targets=()
for t in sqlservice_main bench_bridge bench_service bench_vfs bench_collate; do
  if ninja -C "$build" -t targets all | grep -q "^$t:"; then targets+=("$t"); fi
done
ninja -C "$build" -j "$jobs" "${targets[@]}" >"$build/build.log" 2>&1 || {
  tail -50 "$build/build.log"
  exit 1
}

out=$(mktemp -d "${TMPDIR:-/tmp}/main-road.XXXXXX")
# The last CPU this shell may use: the one the pinned round trip runs on.
cpu=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')

run() {
  local name=$1 program=$2
  shift 2
  if [[ ! -x $program ]]; then
    echo "$program was not built" >"$out/$name.txt"
    return
  fi
  echo "running $name ..." >&2
  "$@" --benchmark_color=false >"$out/$name.txt" 2>&1 || echo "$name exited with status $?" >&2
}

run service "$build/bench/service/bench_service" "$build/bench/service/bench_service"
run pinned "$build/bench/service/bench_service" \
  taskset -c "$cpu" "$build/bench/service/bench_service" \
  --benchmark_filter='^(RoundTrip|Insert100k)/'
run vfs "$build/bench/vfs/bench_vfs" "$build/bench/vfs/bench_vfs"
run collate "$build/bench/collate/bench_collate" "$build/bench/collate/bench_collate"

# ratio <output> <A> <B>: the figure of the line `ratio A vs B x`, or n/a.
ratio() {
  awk -v a="$2" -v b="$3" '$1 == "ratio" && $2 == a && $3 == "vs" && $4 == b { v = $5 }
    END { print (v == "" ? "n/a" : v) }' "$out/$1.txt"
}
# times <figure>: "1.23x" / percent <figure> <inverse>: the figure (or its inverse) as a percent.
times() { [[ $1 == n/a ]] && echo n/a || echo "${1}x"; }
percent() {
  [[ $1 == n/a ]] && { echo n/a; return; }
  awk -v v="$1" -v inv="$2" 'BEGIN { printf "%.0f%%", (inv ? 100 / v : 100 * v) }'
}

rt=$(ratio service RoundTrip/Libversion RoundTrip/BarePingPong)
rt_pinned=$(ratio pinned RoundTrip/Libversion RoundTrip/BarePingPong)
query=$(ratio service Query100k/Service Query100k/InProcess)
insert=$(ratio service Insert100k/Service Insert100k/RoundTrip+Insert100k/InProcess)
insert_pinned=$(ratio pinned Insert100k/Service Insert100k/RoundTrip+Insert100k/InProcess)
keyed_insert=$(ratio vfs KeyedInsert PlainInsert)
keyed_scan=$(ratio vfs KeyedScan PlainScan)
collation=""
for locale in root es cs hu zh; do
  figure=$(ratio collate "Collator/$locale" "ICU/$locale")
  collation+="${collation:+, }$locale $(percent "$figure" 0)"
done

row() { echo "| $1 | $2 | $3 |"; }
echo
row "pair, same run" now goal
row --- --- ---
row "request 265 round trip / bare SOCK_SEQPACKET ping-pong" \
  "$(times "$rt") ($(times "$rt_pinned") pinned to one CPU)" "<= 2.5x, also pinned"
row "100k rows through 281 / the same query in-process, rows per second, wall clock" \
  "$(percent "$query" 1)" ">= 60%"
row "293 per row / (265 round trip + one in-process insert)" \
  "$(times "$insert") ($(times "$insert_pinned") pinned to one CPU)" "<= 1.1x"
row "keyed / plain database on our file system, 100k inserts" "$(times "$keyed_insert")" \
  "<= 1.05x"
row "keyed / plain, full scan" "$(times "$keyed_scan")" "<= 1.10x"
row "collator comparisons per second / ICU's on the same strings" "$collation" \
  ">= 100% for every tailoring"
echo
grep -h "^thread switches" "$out/service.txt" "$out/pinned.txt" 2>/dev/null | sed 's/^/  /' || true
echo "  (pinned run on CPU $cpu; every output in $out)"
