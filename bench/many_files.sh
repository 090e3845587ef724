#!/usr/bin/env bash
# Many small files: fnrenum -i against perl -pi, and fnrenum -c against cat,
# on the same 5000 files of about 80 bytes, each of which renumbering changes.
# Prints the median of BENCH_MANY_REPS runs of each and their ratios.
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
count=${BENCH_MANY_FILES:-5000}
reps=${BENCH_MANY_REPS:-5}
dir="$here/out/many"

# Writes the files afresh, so that every run has the same work to do.
make_files() {
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && awk -v n="$count" 'BEGIN {
        for (i = 1; i <= n; i++) {
            f = sprintf("note%05d.txt", i)
            printf "Chapter %d cites [%d] and [3].\n@footnote\n[3] Three.\n[%d] Its own.\n", i, i + 5, i + 5 > f
            close(f)
        }
    }')
    sync
}

# The median, in seconds, of reps runs of a command on the files.
median() {
    local times=()
    for ((r = 0; r < reps; ++r)); do
        make_files
        local start end
        start=$(date +%s.%N)
        (cd "$dir" && "$@" > /dev/null) || true
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}

files() { printf 'note%05d.txt\n' $(seq 1 "$count"); }

echo "== $count files of about 80 bytes (median of $reps runs, files written afresh before each)"
in_place=$(median sh -c "$(printf '%q' "$program") -i note*.txt")
check=$(median sh -c "$(printf '%q' "$program") -c note*.txt")
cat_time=$(median sh -c 'cat note*.txt')
printf '%-28s %8s s\n' "fnrenum -i" "$in_place" "fnrenum -c" "$check" "cat" "$cat_time"
if command -v perl > /dev/null; then
    perl_time=$(median sh -c "perl -pi -e 's/\\[(\\d+)\\]/[\$1]/g' note*.txt")
    printf '%-28s %8s s\n' "perl -pi" "$perl_time"
    awk -v a="$in_place" -v b="$perl_time" 'BEGIN { r = a / b; printf "%-28s %8.2fx  (target at most 1.5x) %s\n", "-i / perl -pi", r, r <= 1.5 ? "met" : "MISSED" }'
else
    echo "perl -pi: skipped (perl not installed)"
fi
awk -v a="$check" -v b="$cat_time" 'BEGIN { r = a / b; printf "%-28s %8.2fx  (target at most 3x) %s\n", "-c / cat", r, r <= 3 ? "met" : "MISSED" }'
rm -rf "$dir"
