#!/usr/bin/env bash
# Throughput, memory and instruction counts of fnrenum against cat, an awk
# program doing the same job and the yardstick, a filter written by hand for
# it (bench/yardstick.cpp). Inputs are generated into bench/out/ on first use.
#
# usage: bench/run.sh PROGRAM YARDSTICK
#
# Environment:
#   BENCH_MB            size of each main input in MB (default 100); the
#                       linearity check also uses an input of 4x this size
#   BENCH_BIG_MB        size of the body-only input for the memory check
#                       (default 1000); 0 skips the check
#   BENCH_REPS          runs per tool and output (default 5)
#   BENCH_AWK_REPS      runs of the awk program (default 3)
#   BENCH_CALLGRIND_MB  size of the inputs counted by callgrind (default 4);
#                       0 skips the count
#   BENCH_LIMIT         seconds after which a run on the markers, crafted
#                       and random inputs, or of check mode, is stopped
#                       (default 120)
#   BENCH_KEEP          1 keeps the 4x and the big input afterwards (default 0)
set -euo pipefail

die() {
    echo "bench/run.sh: $*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: bench/run.sh PROGRAM YARDSTICK"
program=$1
yardstick=$2
for built in "$program" "$yardstick"; do
    if [ ! -f "$built" ] || [ ! -x "$built" ]; then
        die "$built: not an executable file (run 'make build' first)"
    fi
done
case $program in */*) ;; *) program=./$program ;; esac
case $yardstick in */*) ;; *) yardstick=./$yardstick ;; esac

here=$(cd "$(dirname "$0")" && pwd)
out=$here/out
mb=${BENCH_MB:-100}
big_mb=${BENCH_BIG_MB:-1000}
reps=${BENCH_REPS:-5}
awk_reps=${BENCH_AWK_REPS:-3}
cg_mb=${BENCH_CALLGRIND_MB:-4}
limit=${BENCH_LIMIT:-120}
keep=${BENCH_KEEP:-0}
# The markers inputs have fixed sizes in MB, whatever BENCH_MB: their time
# ratio shows how the cost of a marker grows with the length of its line.
markers_mb=0.5
markers_large_mb=2

for setting in "BENCH_MB=$mb" "BENCH_BIG_MB=$big_mb" "BENCH_REPS=$reps" \
    "BENCH_AWK_REPS=$awk_reps" "BENCH_CALLGRIND_MB=$cg_mb" "BENCH_LIMIT=$limit"; do
    [[ ${setting#*=} =~ ^[0-9]+$ ]] || die "$setting: expected a whole number"
done
[ "$mb" -gt 0 ] || die "BENCH_MB must be at least 1"
[ "$limit" -gt 0 ] || die "BENCH_LIMIT must be at least 1"
if [ "$reps" -eq 0 ] || [ "$awk_reps" -eq 0 ]; then
    die "BENCH_REPS and BENCH_AWK_REPS must be at least 1"
fi
for tool in python3 awk cat; do
    command -v "$tool" >/dev/null || die "$tool not found"
done

started=$(date +%s)
mkdir -p "$out"
trap 'rm -f "$out"/*.part "$out"/rss.* "$out"/callgrind.out.*' EXIT
export BENCH_TARGETS=$out/targets.part
rm -f "$BENCH_TARGETS"

# Inputs made by an older generator are made again.
stamp=$(cksum <"$here/generate.py")
if [ "$(cat "$out/.generator" 2>/dev/null || true)" != "$stamp" ]; then
    rm -f "$out"/*.txt
    echo "$stamp" >"$out/.generator"
fi

# input KIND MB: the path of that input, generated first when missing.
input() {
    local path=$out/$1-$2M.txt
    if [ ! -s "$path" ]; then
        echo "generating $1 input of $2 MB -> ${path#"$here"/}" >&2
        python3 "$here/generate.py" "$1" "$2" "$path" || die "generating $path failed"
    fi
    echo "$path"
}

measure() {
    python3 "$here/measure.py" "$@"
}

# shape KIND MB: the path of a text of that shape (bench/shapes.py), made first when missing.
shape() {
    local path=$out/shape-$1-$2M.txt
    if [ ! -s "$path" ]; then
        echo "generating $1 text of $2 MB -> ${path#"$here"/}" >&2
        python3 "$here/shapes.py" "$1" "$2" "$path" || die "generating $path failed"
    fi
    echo "$path"
}

main_inputs=()
for kind in prose dense body long distinct few nulbody nulsection utf16 brackets; do
    main_inputs+=("$(input "$kind" "$mb")")
done
distinct=${main_inputs[4]}
few=${main_inputs[5]}
markers_inputs=("$(input markers "$markers_mb")" "$(input markers "$markers_large_mb")"
    "$(input prose "$markers_large_mb")")
# The crafted and random numbers have a fixed size too: 200 000 references.
flood_mb=4
flood_inputs=("$(input crafted "$flood_mb")" "$(input random "$flood_mb")")
large=$(input prose $((4 * mb)))
if [ "$big_mb" -gt 0 ]; then
    big=$(input body "$big_mb")
fi
cg_inputs=()
if [ "$cg_mb" -gt 0 ] && command -v valgrind >/dev/null; then
    cg_inputs=("$(input prose "$cg_mb")" "$(input dense "$cg_mb")" "$(input few "$cg_mb")"
        "$(input brackets "$cg_mb")" "$(input nulbody "$cg_mb")" "$(input utf16 "$cg_mb")")
fi
shape_inputs=()
for kind in newlines ablines distinct20 emptydefs hugenumber; do
    shape_inputs+=("$(shape "$kind" "$mb")")
done
# The prose input differs from its renumbered form at its first reference.
renumbered=$out/prose-renumbered-${mb}M.txt
if [ ! -s "$renumbered" ]; then
    "$program" "${main_inputs[0]}" >"$renumbered.part" && mv "$renumbered.part" "$renumbered"
fi
disk=$(du -sh "$out" | cut -f1)

echo
echo "fnrenum benchmark: $program on $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'))"
echo
echo "== correctness: fnrenum against the yardstick, the awk program and cat on the inputs it copies"
measure verify "$program" "$yardstick" "$here/footnotes.awk" "${main_inputs[@]}"
echo "  (the markers inputs are checked in their own section, under a time limit)"

echo
echo "== throughput"
measure table "$program" "$yardstick" "$here/footnotes.awk" "$out" "$reps" "$awk_reps" "${main_inputs[@]}"

echo "== many distinct numbers: fnrenum on distinct (numbers from 1..10^9) and few (1..3000)," \
    "same size and shape (output > /dev/null)"
measure ratio "$program" "$reps" 3 "$distinct" "$few"

echo
echo "== linearity: fnrenum on the prose input at 1x and 4x the size (output > /dev/null)"
measure linear "$program" "$reps" "${main_inputs[0]}" "$large"

echo
echo "== markers: a last line of @footnote repeated with no newline, at $markers_mb and" \
    "$markers_large_mb MB, against prose of $markers_large_mb MB (output > /dev/null;" \
    "each run stopped after $limit s)"
measure markers "$program" "$yardstick" "$here/footnotes.awk" "$reps" "$awk_reps" "$limit" "${markers_inputs[@]}"

echo
echo "== numbers crafted against the un-keyed hash: $flood_mb MB of one reference a line," \
    "crafted against as many random numbers (output > /dev/null; each run stopped after $limit s)"
measure flood "$program" "$reps" "$limit" "${flood_inputs[@]}"

echo
echo "== check mode: fnrenum -c against the filter, time and peak memory (output > /dev/null;" \
    "each run stopped after $limit s)"
measure check "$program" "$out" "$reps" "$limit" "${main_inputs[@]}" "${flood_inputs[@]}"

echo
echo "== check mode on texts of other shapes: newlines only, ab lines, distinct numbers of 20" \
    "digits, empty definitions, one number of all the text's digits ($mb MB each;" \
    "output > /dev/null; each run stopped after $limit s)"
measure check "$program" "$out" "$reps" "$limit" "${shape_inputs[@]}"

echo
echo "== list mode: fnrenum -l against fnrenum F | cmp -s - F, on prose that differs at its" \
    "first reference and on its renumbered form, which is the same"
measure listing "$program" "$reps" "${main_inputs[0]}" "$renumbered"

echo
if [ "$big_mb" -gt 0 ]; then
    echo "== peak memory: fnrenum on the $big_mb MB body-only input (output > /dev/null)"
    measure memory "$program" "$out" "$big"
else
    echo "== peak memory: skipped (BENCH_BIG_MB=0)"
fi

echo
if [ ${#cg_inputs[@]} -gt 0 ]; then
    echo "== instructions per input byte (valgrind --tool=callgrind, $cg_mb MB inputs)"
    measure callgrind "$program" "$yardstick" "$out" "${cg_inputs[@]}"
elif [ "$cg_mb" -eq 0 ]; then
    echo "== instructions per input byte: skipped (BENCH_CALLGRIND_MB=0)"
else
    echo "== instructions per input byte: skipped (valgrind not installed)"
fi

echo
echo "== targets (from the sections above; each figure compares runs of one section)"
measure targets

if [ "$keep" != 1 ]; then
    rm -f "$large"
    if [ "$big_mb" -gt 0 ]; then rm -f "$big"; fi
fi
echo
echo "done in $(($(date +%s) - started)) s; bench/out/ held $disk$([ "$keep" = 1 ] || echo ", now $(du -sh "$out" | cut -f1)")"
