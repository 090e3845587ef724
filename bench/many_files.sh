#!/usr/bin/env bash
# Many small files: fnrenum -i against perl -pi -e 1, alone and four at a time
# under xargs -P4, and fnrenum -c against cat, on the same 5000 files of about
# 2.2 KB, each of which renumbering changes. Prints the median of
# BENCH_MANY_REPS runs of each and their ratios with their targets. Each
# round runs every command once, so that a change in the machine's load
# falls on all of them alike.
#
# usage: bench/many_files.sh PROGRAM [BASELINE]
#   BASELINE, another build of fnrenum, is measured in the same run, so that
#   a change can be compared on the same machine at the same time.
set -euo pipefail
programs=("$(realpath "$1")")
[ $# -ge 2 ] && programs+=("$(realpath "$2")")
here=$(cd "$(dirname "$0")" && pwd)
count=${BENCH_MANY_FILES:-5000}
reps=${BENCH_MANY_REPS:-5}
dir="$here/out/many"

# Writes the files afresh, so that every run has the same work to do: 32
# body lines citing numbers out of order, then the definitions.
make_files() {
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && awk -v n="$count" 'BEGIN {
        for (i = 1; i <= n; i++) {
            f = sprintf("note%05d.txt", i)
            for (l = 0; l < 32; l++)
                printf "Line %d of chapter %d cites [%d], and then [%d] too.\n", l, i, 40 - l, 3 + l % 5 > f
            print "@footnote" > f
            for (k = 3; k <= 40; k++)
                printf "[%d] Note %d.\n", k, k > f
            close(f)
        }
    }')
    sync
}

# The commands, by name; their times, one line of seconds per name.
names=()
declare -A commands=() times=()
add() {
    names+=("$1")
    commands[$1]=$2
}

add cat 'cat note*.txt'
have_perl=false
if command -v perl > /dev/null; then
    have_perl=true
    add perl 'perl -pi -e 1 note*.txt'
    add perl_xargs 'ls | xargs -P4 -n 100 perl -pi -e 1'
fi
for p in "${!programs[@]}"; do
    quoted=$(printf '%q' "${programs[$p]}")
    add "in_place_$p" "$quoted -i note*.txt"
    add "in_place_xargs_$p" "ls | xargs -P4 -n 100 $quoted -i"
    add "check_$p" "$quoted -c note*.txt"
done

for ((r = 0; r < reps; ++r)); do
    for name in "${names[@]}"; do
        make_files
        start=$(date +%s.%N)
        (cd "$dir" && sh -c "${commands[$name]}" > /dev/null) || true
        end=$(date +%s.%N)
        times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') "
    done
done

median() {
    printf '%s\n' ${times[$1]} | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}

row() { printf '%-36s %8s s\n' "$1" "$(median "$2")"; }

ratio() {
    awk -v name="$1" -v a="$(median "$2")" -v b="$(median "$3")" -v target="$4" 'BEGIN {
        r = a / b
        printf "%-36s %8.2fx  (target at most %sx) %s\n", name, r, target, r <= target ? "met" : "MISSED"
    }'
}

size=$(find "$dir" -name 'note*.txt' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s / NR }')
echo "== $count files of $size bytes on average (median of $reps rounds, files written afresh before each run)"
row "cat" cat
if $have_perl; then
    row "perl -pi -e 1" perl
    row "xargs -P4 -n 100 perl -pi -e 1" perl_xargs
else
    echo "perl -pi -e 1: skipped (perl not installed), and with it the ratios of -i"
fi
for p in "${!programs[@]}"; do
    echo "-- ${programs[$p]}"
    row "fnrenum -i" "in_place_$p"
    row "xargs -P4 -n 100 fnrenum -i" "in_place_xargs_$p"
    row "fnrenum -c" "check_$p"
    if $have_perl; then
        ratio "-i / perl -pi -e 1" "in_place_$p" perl 1.3
        ratio "xargs -P4: -i / perl -pi -e 1" "in_place_xargs_$p" perl_xargs 1.3
    fi
    ratio "-c / cat" "check_$p" cat 3
done
rm -rf "$dir"
