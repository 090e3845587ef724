# The awk program people would write instead of fnrenum, for comparison:
# references [N] are renumbered 1, 2, 3, ... in order of first use; after the
# line holding @footnote, each "[N] text" line is a definition, collected and
# listed at the end by new number. Other section lines are copied without
# their newline. A marker line is printed when the next line is read: the last
# line opens no section when no newline ends it (the caller passes
# -v unterminated=1 for such an input), and is then renumbered as body text.
# Other corner cases (a body line with no newline at the end, NUL bytes,
# numbers past 2^31) are not handled the way fnrenum handles them.
#
# References are cut out with gsub and split rather than a match/substr loop,
# which copies the rest of the line for each reference and so takes quadratic
# time on lines of several megabytes.

function number(old) {
    old += 0
    if (!(old in new_number)) new_number[old] = ++count
    return new_number[old]
}

function renumber(text,    part, n, i) {
    gsub(/\[[0-9]+\]/, "\034&\034", text)
    n = split(text, part, "\034")
    for (i = 1; i <= n; i++)
        if (i % 2) printf "%s", part[i]
        else printf "[%d]", number(substr(part[i], 2, length(part[i]) - 2))
}

section {
    if (marker_line != "") {
        print marker_line
        marker_line = ""
    }
    if (match($0, /\[[0-9]+\]/)) {
        printf "%s", substr($0, 1, RSTART - 1)
        n = number(substr($0, RSTART + 1, RLENGTH - 2))
        definition[n] = substr($0, RSTART + RLENGTH)
        if (n > last) last = n
    } else printf "%s", $0
    next
}

/@footnote/ {
    at = index($0, "@footnote")
    renumber(substr($0, 1, at - 1))
    marker_line = substr($0, at)
    section = 1
    next
}

{
    renumber($0)
    printf "\n"
}

END {
    if (marker_line != "") {
        if (unterminated) renumber(marker_line)
        else print marker_line
    }
    for (i = 1; i <= last; i++) printf "[%d]%s\n", i, definition[i]
}
