#!/usr/bin/env bash
# Fails each system call that fnrenum's parent and worker make, once in turn,
# in each mode that works on files, and checks after every run that each file
# holds its whole old or whole new text, that a success comes only with the
# work done, that each file left undone is named, and that nothing is left
# behind. Also cuts a received control message short, runs under low
# limits on open files, which cut them short for real, and, in the in-place
# modes, stops the program at each of its own calls in turn while a second
# program saves, rewrites, renames, chmods or links the files, and checks that
# each file is then edited or left as the second program left it.
#
#   fault_injection.sh PROGRAM LIBRARY [sanitized]
#       LIBRARY is the preloaded library that truncates a control message;
#       "sanitized" fails only the calls that the sanitizer's runtime does not make.
#   fault_injection.sh --replay PROGRAM LIBRARY MODE KIND FAULT
#       runs one case again and leaves its directory for a look:
#       KIND inject (FAULT as strace's -e inject=), truncate (CALL:KEEP),
#       limit (the limit on open files), crowded (the descriptors left free)
#       or other (CALL:when=N:ACTION, the second program's action at that call).
# FNRENUM_FAULT_JOBS runs that many at a time (6); FNRENUM_FAULT_KEEP=1 keeps
# every run's directory.
set -u

# The errors each system call is failed with, one run each: errors it can
# return where the program makes it. "-" marks a call that cannot fail there,
# or whose failure strace cannot fake: brk fails by returning the old break,
# and a close that fails still frees the descriptor, where strace skips it.
call_errors='
openat          EMFILE ENFILE
open            EMFILE ENFILE EINTR
openat2         EMFILE ENFILE EINTR
socket          EMFILE ENFILE
pidfd_open      EMFILE ENFILE
close           -
close_range     EINVAL ENOMEM
read            EIO EINTR
pread64         EIO EINTR
write           EIO ENOSPC
pwrite64        EIO ENOSPC
writev          EIO ENOSPC
fsync           EIO ENOSPC
fdatasync       EIO ENOSPC
sync_file_range EIO ENOSPC
syncfs          EIO
ftruncate       EIO EINTR
fallocate       EIO ENOSPC
fadvise64       -
fstatfs         EIO ENOMEM
statfs          EIO ENOMEM
futimens        EPERM EIO
utimensat       EPERM EIO
fchmodat        EPERM EIO
fchownat        EPERM EIO
newfstatat      ENOMEM
fstat           ENOMEM EIO
statx           ENOMEM EIO
name_to_handle_at EOPNOTSUPP ENOMEM
lseek           EIO
fcntl           EMFILE
dup             EMFILE
dup2            EBUSY EINTR
dup3            EBUSY EINTR
pipe2           EMFILE ENFILE
socketpair      EMFILE ENFILE ENOBUFS
sendmsg         ENOBUFS ETOOMANYREFS EINTR
sendmmsg        ENOBUFS EINTR
sched_getaffinity EINVAL
recvmsg         EINTR ENOMEM
sendto          ENOBUFS EINTR
recvfrom        EINTR ENOMEM
ppoll           EINTR ENOMEM
poll            EINTR ENOMEM
clone           EAGAIN ENOMEM
clone3          EAGAIN ENOMEM
vfork           EAGAIN ENOMEM
wait4           EINTR ECHILD
waitid          EINTR ECHILD
kill            EPERM
flock           EINTR ENOLCK
renameat        EIO ENOSPC
renameat2       EIO ENOSPC EINVAL
linkat          EIO ENOSPC EMLINK
unlinkat        EIO EBUSY
fchown          EPERM EIO
fchmod          EPERM EIO
readlinkat      EIO ENOMEM
getdents64      EIO ENOMEM
fgetxattr       EIO ENOMEM
flistxattr      EIO ENOMEM
fsetxattr       EIO ENOSPC
fremovexattr    EIO
getxattr        EIO ENOMEM
lgetxattr       EIO ENOMEM
listxattr       EIO ENOMEM
llistxattr      EIO ENOMEM
setxattr        EIO ENOSPC
lsetxattr       EIO ENOSPC
nanosleep       EINTR
clock_nanosleep EINTR
setsockopt      ENOMEM ENOBUFS
getsockopt      ENOBUFS
ioctl           EIO
mmap            ENOMEM
munmap          ENOMEM
mremap          ENOMEM
mprotect        ENOMEM
getrandom       EINTR EAGAIN
madvise         -
futex           -
clock_gettime   -
gettimeofday    -
getuid          -
geteuid         -
getgid          -
getegid         -
umask           -
uname           -
sched_yield     -
tgkill          -
rt_sigpending   -
rt_sigsuspend   -
rt_sigtimedwait EINTR EAGAIN
pause           -
brk             -
prlimit64       -
getrlimit       -
prctl           -
getpid          -
getppid         -
gettid          -
rt_sigaction    -
rt_sigprocmask  -
rt_sigreturn    -
sigaltstack     -
set_robust_list -
set_tid_address -
rseq            -
arch_prctl      -
access          -
execve          -
exit_group      -
exit            -
'

# The calls failed in the sanitized build, which the sanitizer's runtime does
# not make itself: failing the others would fail the runtime's own calls.
sanitized_calls=(socketpair sendmsg sendmmsg recvmsg sendto recvfrom ppoll poll clone clone3 wait4 waitid
                 dup2 dup3 flock renameat renameat2 linkat unlinkat fchown fchmod fsync fdatasync sync_file_range
                 syncfs pidfd_open)

# The modes, by the word the results name them with.
mode_words=(in-place backup check list list-in-place)
declare -A mode_args=([in-place]="-i" [backup]="-i.bak" [check]="-c" [list]="-l"
                      [list-in-place]="-l -i")

# The files: renumbering changes a, c and d; b and e are right as they are;
# c has a finding for the check. The limits run over two of each.
fixture_names=(a b c d e)
declare -A fixture_texts=(
    [a]=$'See [7] and [3].\n@footnote\n[3] Second\n[7] First\n'
    [b]=$'Already [1] right.\n@footnote\n[1] One\n'
    [c]=$'bad [7]\n'
    [d]=$'Cites [2] and [1].\n@footnote\n[1] x\n[2] y\n'
    [e]=$'plain\n')
limit_names=(a b c d e a2 b2 c2 d2 e2)
limit_lowest=8
limit_highest=20
# The crowded runs: this limit, and all but 8 to 20 descriptors open when
# the program starts, as inherited from a busy parent.
crowded_limit=1024
[ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge "$crowded_limit" ] || crowded_limit=$(ulimit -Hn)

# The modes in which a second program acts on the files while the program
# is stopped at one of its calls, and what it does to each file: saves a new
# text by a rename, rewrites it where it is, renames it away, makes it
# private, or gives it a second name.
other_modes=(in-place backup)
other_actions=(save rewrite rename chmod link)
# The text the second program saves, which renumbering changes.
saved_text=$'Saved [9].\n@footnote\n[9] nine\n'

# A run that takes longer than this waits for ever.
run_timeout=30
# A process still there this long after its run ended was left behind.
exit_grace=10
skip_status=77
marker_variable=FNRENUM_FAULT_CASE

action=--all
case ${1:-} in
--case | --replay)
    action=$1
    shift ;;
esac
program=$(realpath "${1:-}" 2>/dev/null || true)
library=$(realpath "${2:-}" 2>/dev/null || true)

# The names of a case's files: those of the limits for a limit case.
case_files() {
    if [ "$1" = limit ] || [ "$1" = crowded ]; then echo "${limit_names[@]}"; else echo "${fixture_names[@]}"; fi
}

# The fixture text of a name; a2 holds what a holds.
fixture_text() { printf '%s' "${fixture_texts[${1%2}]}"; }

make_files() {
    local dir=$1 name
    mkdir -p "$dir"
    shift
    for name in "$@"; do fixture_text "$name" >"$dir/$name"; done
}

# Runs the program in mode over the files in dir, as the case says, with its
# output in run/out, its messages in run/err, its status in run/status and,
# under strace, the trace in run/trace. The marker in its environment finds
# what it leaves running.
run_program() {
    local run=$1 mode=$2 kind=$3 fault=$4 marker=$5
    shift 5
    local -a options
    read -r -a options <<<"${mode_args[$mode]}"
    local -a command=("$program" "${options[@]}" "$@")
    # The leak check stops the world with ptrace, which a traced process cannot.
    local -a env=(env "$marker_variable=$marker")
    local -a traced_env=("${env[@]}" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
    mkdir -p "$run/trace"
    (
        cd "$run/files" || exit 99
        case $kind in
        inject)
            exec "${traced_env[@]}" timeout -k 5 "$run_timeout" strace -ff -qq -o "$run/trace/of" \
                -e "inject=$fault" "${command[@]}" ;;
        trace)
            exec "${traced_env[@]}" timeout -k 5 "$run_timeout" strace -ff -qq -o "$run/trace/of" \
                "${command[@]}" ;;
        truncate)
            exec "${env[@]}" LD_PRELOAD="$library" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
                FNRENUM_TRUNCATE_CALL="${fault%%:*}" FNRENUM_TRUNCATE_KEEP="${fault##*:}" \
                timeout -k 5 "$run_timeout" "${command[@]}" ;;
        limit)
            ulimit -n "$fault" || exit 99
            exec "${env[@]}" timeout -k 5 "$run_timeout" "${command[@]}" ;;
        crowded)
            ulimit -n "$crowded_limit" || exit 99
            crowd_descriptors $((crowded_limit - fault))
            exec "${env[@]}" timeout -k 5 "$run_timeout" "${command[@]}" ;;
        plain)
            exec "${env[@]}" timeout -k 5 "$run_timeout" "${command[@]}" ;;
        other)
            "${traced_env[@]}" timeout -k 5 "$run_timeout" strace -ff -qq -o "$run/trace/of" \
                -e "inject=${fault%:*}:signal=SIGSTOP" "${command[@]}" &
            local runner=$!
            act_when_stopped "$runner" "$run" "${fault##*:}" "$marker" "$@"
            wait "$runner" ;;
        esac
    ) >"$run/out" 2>"$run/err" </dev/null
    echo $? >"$run/status"
}

# What the second program does to one file, in the files' directory.
other_program() {
    case $1 in
    save) printf '%s' "$saved_text" >".saved-$2" && mv -f ".saved-$2" "$2" ;;
    rewrite) printf '%s' "$saved_text" >"$2" ;;
    rename) mv -f "$2" "$2.moved" ;;
    chmod) chmod 600 "$2" ;;
    link) ln "$2" "$2.link" ;;
    esac
}

# Waits until the run is stopped at its call, acts on every file as the
# second program, and then lets every process of the run go on (a worker may
# have stopped at its own call of that number) until the run ends; run/acted
# says that it acted.
act_when_stopped() {
    local runner=$1 run=$2 action=$3 marker=$4 name pid
    shift 4
    until grep -qs -- '--- stopped by SIGSTOP ---' "$run"/trace/of.*; do
        kill -0 "$runner" 2>/dev/null || return 0
        sleep 0.01
    done
    for name in "$@"; do other_program "$action" "$name" 2>/dev/null; done
    echo "$action" >"$run/acted"
    while kill -0 "$runner" 2>/dev/null; do
        for pid in $(grep -lsxzF "$marker_variable=$marker" /proc/[0-9]*/environ | cut -d/ -f3); do
            kill -CONT "$pid" 2>/dev/null
        done
        sleep 0.01
    done
}

# Opens /dev/null on free descriptors until count are open.
crowd_descriptors() {
    local count=$1 fd open self=$BASHPID
    open=$(find "/proc/$self/fd" -mindepth 1 | wc -l)
    for ((fd = 3; open < count; ++fd)); do
        [ -e "/proc/$self/fd/$fd" ] && continue
        eval "exec $fd</dev/null"
        open=$((open + 1))
    done
}

# Whether the process exists and is not a zombie, which only waits to be reaped.
running() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# The processes that still carry the marker once those on their way out
# (a worker killed as its parent ended) are gone; they are killed, as the run
# should have ended them.
leftover_processes() {
    local marker=$1 environ pid found=""
    while read -r environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        running "$pid" && timeout "$exit_grace" tail -s 0.1 --pid="$pid" -f /dev/null
        running "$pid" || continue
        found+="$pid($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-60)) "
        kill -KILL "$pid" 2>/dev/null
    done < <(grep -lsxzF "$marker_variable=$marker" /proc/[0-9]*/environ)
    echo "$found"
}

# The expected texts: the default filter's output is the new text.
make_expected() {
    local expected=$1 name
    mkdir -p "$expected"
    for name in "${limit_names[@]}"; do
        fixture_text "$name" >"$expected/$name.old"
        "$program" <"$expected/$name.old" >"$expected/$name.new" || return 1
    done
    printf '%s' "$saved_text" >"$expected/saved.old"
    "$program" <"$expected/saved.old" >"$expected/saved.new"
}

# Whether the file holds one of the texts named: old or new (the file's own),
# saved or saved-new (the second program's, before or after renumbering).
holds() {
    local path=$1 name=$2 kind
    shift 2
    for kind in "$@"; do
        case $kind in
        old | new) same_bytes "$path" "$expected/$name.$kind" && return 0 ;;
        saved) same_bytes "$path" "$expected/saved.old" && return 0 ;;
        saved-new) same_bytes "$path" "$expected/saved.new" && return 0 ;;
        esac
    done
    return 1
}

# After a second program acted during the run: each file is edited or left
# as that program left it, its text whole, and what it did holds: its save
# stays (edited, or not), the file it renamed away keeps a whole text, its
# chmod holds, and the second name it gave keeps the text the file had then
# (the old one, unless the file was already edited). A backup is
# the text that was replaced. Without the action the run is checked as one
# without a fault.
check_other_program() {
    if [ ! -e "$run/acted" ]; then
        check_files_whole
        check_verdicts
        return
    fi
    local action name path mode_now
    action=$(cat "$run/acted")
    case $status in
    0 | 2) ;;
    124 | 137) broke "did not end within ${run_timeout} s (status $status)" ;;
    *) broke "status $status" ;;
    esac
    [ "$status" != 2 ] || [ -s "$run/err" ] || broke "status 2 with no message"
    for name in $files; do
        path=$run/files/$name
        case $action in
        save | rewrite)
            holds "$path" "$name" saved saved-new || broke "$name lost the second program's $action" ;;
        rename)
            [ ! -e "$path" ] || broke "$name was put back after the second program renamed it away"
            holds "$path.moved" "$name" old new || broke "$name.moved holds neither its old nor its new text" ;;
        chmod)
            holds "$path" "$name" old new || broke "$name holds neither its old nor its new text"
            mode_now=$(stat -c %a "$path" 2>/dev/null)
            [ "$mode_now" = 600 ] || broke "$name lost the second program's chmod (mode $mode_now)" ;;
        link)
            holds "$path" "$name" old new || broke "$name holds neither its old nor its new text"
            # A second name given before the edit keeps the old text.
            holds "$path.link" "$name" old ||
                { holds "$path.link" "$name" new && holds "$path" "$name" new; } ||
                broke "$name.link holds neither the old text nor the new one the file has" ;;
        esac
        [ ! -e "$path.bak" ] || holds "$path.bak" "$name" old saved ||
            broke "$name.bak is neither the old text of $name nor the second program's"
    done
}

same_bytes() { cmp -s "$1" "$2"; }

changes() { ! same_bytes "$expected/$1.old" "$expected/$1.new"; }

# Whether the output names the file the way the mode reports it.
listed() { grep -qxF "$1" "$2"; }

findings_of() { grep -E "^$1:[0-9]+:" "$2"; }

# The reasons a case broke, one a line, added by the checks below.
broke() { reasons+="$*"$'\n'; }

reasons_line() {
    local line=${reasons%$'\n'}
    echo "${line//$'\n'/; }"
}

# Each file is its whole old text or its whole new one; only -i changes any.
check_files_whole() {
    local name path
    for name in $files; do
        path=$run/files/$name
        if [ ! -e "$path" ]; then
            broke "$name is gone"
        elif same_bytes "$path" "$expected/$name.old"; then
            :
        elif same_bytes "$path" "$expected/$name.new"; then
            case $mode in check | list) broke "$name was changed by $mode" ;; esac
        else
            broke "$name holds neither its old nor its new text ($(stat -c %s "$path") bytes)"
        fi
        if [ -e "$path.bak" ] && ! same_bytes "$path.bak" "$expected/$name.old"; then
            broke "$name.bak is not the old text of $name"
        fi
    done
}

# A name that cannot be removed stays, and the message says where.
check_no_temporaries() {
    local path left=""
    for path in "$run/files"/.fnrenum-*; do
        [ -e "$path" ] || continue
        grep -q "^fnrenum: .*: cannot remove .*/${path##*/}: " "$run/err" || left+="${path##*/} "
    done
    [ -z "$left" ] || broke "temporary files left: $left"
}

# Every line of the output is one that the run without a fault writes.
check_output_known() {
    local line
    while IFS= read -r line; do
        grep -qxF -- "$line" "$reference/out" || broke "output line not in the faultless run's: ${line:0:80}"
    done <"$run/out"
}

# Whether the file reached its verdict: rewritten (with its backup) where
# that is the work, its findings or its listing line as without a fault.
at_verdict() {
    local name=$1 path=$run/files/$1
    case $mode in
    in-place | backup | list-in-place)
        same_bytes "$path" "$expected/$name.new" || return 1
        if [ "$mode" = backup ] && changes "$name"; then
            same_bytes "$path.bak" "$expected/$name.old" || return 1
        fi
        [ "$mode" != list-in-place ] || ! changes "$name" || listed "$name" "$run/out" ;;
    check)
        [ "$(findings_of "$name" "$run/out")" = "$(findings_of "$name" "$reference/out")" ] ;;
    list)
        if listed "$name" "$reference/out"; then listed "$name" "$run/out"; else ! listed "$name" "$run/out"; fi ;;
    esac
}

# The program names a file it failed as "fnrenum: NAME: reason".
named() { grep -q "^fnrenum: $1: " "$run/err"; }

# The fault hit a message on its way to standard error, which may then be lost.
message_write_failed() { [ -n "$parent_trace" ] && grep -q '^write(2, .*(INJECTED)' "$parent_trace"; }

# The program's own output failed, which ends the run there: the files whose
# verdict it would have written, and those after it, go with that message.
# A check names the file whose findings were lost; a listing names none.
output_failed() {
    if [ "$mode" = check ]; then
        grep -q "^fnrenum: .*: write error: " "$run/err"
    else
        grep -q "^fnrenum: write error: " "$run/err"
    fi
}

check_verdicts() {
    local name undone="" unnamed=""
    for name in $files; do
        at_verdict "$name" || undone+="$name "
    done
    if [ "$mode" = list-in-place ]; then
        for name in $files; do
            listed "$name" "$run/out" && ! same_bytes "$run/files/$name" "$expected/$name.new" &&
                broke "$name is listed as rewritten but is not"
        done
    fi
    failed_count=$(wc -w <<<"$undone")
    case $status in
    124 | 137) broke "did not end within ${run_timeout} s (status $status)" ;;
    2)
        for name in $undone; do named "$name" || unnamed+="$name "; done
        if ! message_write_failed && ! output_failed; then
            [ -z "$unnamed" ] || broke "status 2 but not named on standard error: $unnamed"
            [ -s "$run/err" ] || broke "status 2 with no message"
        fi ;;
    0 | 1)
        [ "$status" = "$(cat "$reference/status")" ] ||
            broke "status $status where the faultless run gives $(cat "$reference/status")"
        [ -z "$undone" ] || broke "status $status but not done: $undone"
        same_bytes "$run/out" "$reference/out" || broke "status $status but the output differs from the faultless run's"
        ;;
    *) broke "status $status" ;;
    esac
}

# The messages, with file names and temporary names made alike, for the tally.
message_kinds() {
    sed -E -e "s|$run/files|DIR|g" -e 's/^fnrenum: [^:]+: /fnrenum: FILE: /' -e 's/\.fnrenum-[A-Za-z0-9]{6}/.fnrenum-XXXXXX/g' \
        -e 's/^(.{0,90}).*/\1/' "$run/err" | sort -u | paste -sd '|' -
}

# The processes the fault hit, from the trace: the parent or the worker.
fault_hits() {
    local trace role
    for trace in "$run"/trace/of.*; do
        [ -f "$trace" ] || continue
        role=worker
        [ "$trace" = "$parent_trace" ] && role=parent
        grep '(INJECTED)' "$trace" | sed "s/(.*//; s/^/$role:/" | tr '\n' ' '
    done
}

replay_command() {
    local fileset
    fileset=$(case_files "$kind")
    case $kind in
    inject) echo "strace -f -e inject=$fault $program ${mode_args[$mode]} $fileset" ;;
    truncate) echo "LD_PRELOAD=$library FNRENUM_TRUNCATE_CALL=${fault%%:*} FNRENUM_TRUNCATE_KEEP=${fault##*:} $program ${mode_args[$mode]} $fileset" ;;
    limit) echo "(ulimit -n $fault; $program ${mode_args[$mode]} $fileset)" ;;
    crowded | other) echo "$0 --replay $program $library $mode $kind $fault" ;;
    esac
}

# Runs one case in a directory of its own and writes its result line:
# mode, kind, fault, hits, status, files failed, messages, reasons, replay.
run_case() {
    local mode=$1 kind=$2 fault=$3 id=$4
    local run=$work/cases/$id files reasons="" status failed_count=0 marker="$$-$id" left
    files=$(case_files "$kind")
    local reference=$work/reference/$mode-small
    [ "$kind" = limit ] || [ "$kind" = crowded ] && reference=$work/reference/$mode-limit
    mkdir -p "$run"
    # shellcheck disable=SC2086
    make_files "$run/files" $files
    # shellcheck disable=SC2086
    run_program "$run" "$mode" "$kind" "$fault" "$marker" $files
    status=$(cat "$run/status")
    left=$(leftover_processes "$marker")
    local parent_trace
    parent_trace=$(parent_of "$run/trace")
    [ -z "$left" ] || broke "processes left running: $left"
    check_no_temporaries
    if [ "$kind" = other ]; then
        check_other_program
    else
        check_files_whole
        check_output_known
        check_verdicts
    fi
    local hits
    hits=$(fault_hits)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$mode" "$kind" "$fault" "$hits" "$status" \
        "$failed_count" "$(message_kinds)" "$(reasons_line)" \
        "$(replay_command)" >"$work/results/$id"
    [ -n "$reasons" ] || [ -n "${keep_runs:-}" ] || rm -rf "$run"
}

# The trace of the parent among those of a run, one per process: the first
# process that starts the program (a worker could start it again).
parent_of() {
    local trace
    for trace in "$1"/of.*; do
        grep -qs '^execve(' "$trace" && echo "${trace##*.} $trace"
    done | sort -n | head -n 1 | cut -d' ' -f2-
}

# The calls of each process of a run: "name count" lines, with "parent" or
# "worker" before them.
count_calls() {
    local trace parent
    parent=$(parent_of "$1")
    for trace in "$1"/of.*; do
        awk -v role="$([ "$trace" = "$parent" ] && echo parent || echo worker)" \
            '/^[a-z_0-9]+\(/ { name = $0; sub(/\(.*/, "", name); n[name]++ }
             END { for (name in n) print role, name, n[name] }' "$trace"
    done
}

# The loader's calls, by name, in a trace of --version: those up to the
# unmapping of the library cache after its last protection change.
loader_calls() {
    awk '/^[a-z_0-9]+\(/ { name = $0; sub(/\(.*/, "", name); calls[++n] = name }
         END { last = 0
               for (i = 1; i <= n; ++i) if (calls[i] == "mprotect") last = i
               for (i = last + 1; i <= n && last; ++i) if (calls[i] == "munmap") { last = i; break }
               for (i = 1; i <= last; ++i) count[calls[i]]++
               for (c in count) print c, count[c] }' "$1"
}

errors_for() { awk -v call="$1" '$1 == call { $1 = ""; print; found = 1 } END { if (!found) print "?" }' <<<"$call_errors"; }

# Writes the cases of one mode: for each call, the numbers (counted per
# process, as strace counts) that reach the parent's own calls and the
# worker's; the worker's calls whose numbers the loader's calls take in the
# parent cannot be reached alone and are counted as such.
plan_mode() {
    local mode=$1
    local trace=$work/learn/$mode/trace
    local -A parent=() worker=() loader=()
    local role name count
    while read -r role name count; do
        if [ "$role" = parent ]; then parent[$name]=$count
        elif [ "${worker[$name]:-0}" -lt "$count" ]; then worker[$name]=$count; fi
    done < <(count_calls "$trace")
    while read -r name count; do loader[$name]=$count; done <"$work/loader"
    local -A names=()
    for name in "${!parent[@]}" "${!worker[@]}"; do names[$name]=1; done
    local errors error n first last hidden unreached=""
    for name in $(printf '%s\n' "${!names[@]}" | sort); do
        [ -z "$sanitized" ] || [[ " ${sanitized_calls[*]} " == *" $name "* ]] || continue
        errors=$(errors_for "$name")
        if [ "$errors" = " ?" ] || [ "$errors" = "?" ]; then
            echo "$name" >>"$work/untabled"
            continue
        fi
        [ "$errors" = " -" ] && continue
        first=$((${loader[$name]:-0} + 1))
        last=${parent[$name]:-0}
        [ "${worker[$name]:-0}" -gt "$last" ] && last=${worker[$name]}
        hidden=$((${worker[$name]:-0} < first - 1 ? ${worker[$name]:-0} : first - 1))
        [ "$hidden" -gt 0 ] && unreached+="$name 1-$hidden, "
        for ((n = first; n <= last; ++n)); do
            for error in $errors; do
                echo "$mode inject $name:error=$error:when=$n"
            done
        done
    done
    echo "$mode ${unreached%, }" >>"$work/unreached"
    local recvmsgs=${worker[recvmsg]:-0}
    for ((n = 1; n <= recvmsgs; ++n)); do
        echo "$mode truncate $n:0"
        echo "$mode truncate $n:1"
    done
}

# The runs in which the second program acts: at each of the parent's own
# calls, every number of it, each action.
plan_other() {
    local mode=$1 role name count n action
    [[ " ${other_modes[*]} " == *" $mode "* ]] || return 0
    local -A loader=()
    while read -r name count; do loader[$name]=$count; done <"$work/loader"
    while read -r role name count; do
        [ "$role" = parent ] || continue
        for ((n = ${loader[$name]:-0} + 1; n <= count; ++n)); do
            for action in "${other_actions[@]}"; do
                echo "$mode other $name:when=$n:$action"
            done
        done
    done < <(count_calls "$work/learn/$mode/trace")
}

plan_limits() {
    local mode=$1 n
    for ((n = limit_lowest; n <= limit_highest; ++n)); do
        echo "$mode limit $n"
        echo "$mode crowded $n"
    done
}

# The run of each mode without a fault: under strace over the fixture files
# (it tells the calls), plainly over the files of the limits. Each must do
# all its work.
learn_mode() {
    local mode=$1 kind=$2 set=$3 run
    run=$work/learn/$mode$([ "$set" = limit ] && echo -limit)
    mkdir -p "$run"
    local files
    files=$(case_files "$([ "$set" = limit ] && echo limit || echo inject)")
    # shellcheck disable=SC2086
    make_files "$run/files" $files
    # shellcheck disable=SC2086
    run_program "$run" "$mode" "$kind" "" "$$-learn-$mode-$set" $files
    local reference=$work/reference/$mode-$set
    mkdir -p "$reference"
    cp "$run/out" "$run/status" "$reference/"
    local status name expected_status=0 listing=""
    status=$(cat "$run/status")
    for name in $files; do changes "$name" && listing+="$name"$'\n'; done
    case $mode in
    check) expected_status=1 ;;
    list | list-in-place) expected_status=1 ;;
    esac
    local trouble=""
    [ "$status" = "$expected_status" ] || trouble+="status $status, not $expected_status; "
    [ -s "$run/err" ] && trouble+="messages: $(head -c 200 "$run/err"); "
    case $mode in
    list | list-in-place) [ "$(cat "$run/out")" = "${listing%$'\n'}" ] || trouble+="listing differs; " ;;
    check) grep -q '^c:1: ' "$run/out" || trouble+="no finding for c; " ;;
    *) [ -s "$run/out" ] && trouble+="output on standard output; " ;;
    esac
    for name in $files; do
        case $mode in
        check | list) same_bytes "$run/files/$name" "$expected/$name.old" || trouble+="$name changed; " ;;
        *) same_bytes "$run/files/$name" "$expected/$name.new" || trouble+="$name not rewritten; " ;;
        esac
    done
    if [ -n "$trouble" ]; then
        echo "the run of ${mode_args[$mode]} without a fault went wrong: $trouble" >&2
        return 1
    fi
}

tally() {
    local results=$1 mode
    for mode in "${mode_words[@]}"; do
        awk -F'\t' -v mode="$mode" -v args="${mode_args[$mode]}" '
            $1 != mode { next }
            { runs[$2]++; n = split($4, hit, " "); calls += n
              if ($2 == "inject" && n == 0) unhit++
              key = "status " $5 ", " $6 " file(s) not done" ($7 == "" ? "" : ", messages: " $7)
              outcomes[key]++; if ($8 != "") broken++ }
            END { printf "\n== %s (%s): %d strace runs, %d truncated control messages, %d limits, %d crowded, %d with a second program; %d calls failed under strace (%d runs reached no call); %d broke an assertion\n",
                      mode, args, runs["inject"], runs["truncate"], runs["limit"], runs["crowded"], runs["other"], calls, unhit, broken
                  for (k in outcomes) printf "   %5d  %s\n", outcomes[k], k | "sort -rn"
                  close("sort -rn") }' "$results"
    done
}

report_broken() {
    local results=$1
    [ "$(awk -F'\t' '$8 != ""' "$results" | wc -l)" = 0 ] && return
    echo
    echo "Each replay runs in a directory that holds the files; $0 --replay PROGRAM LIBRARY MODE KIND FAULT"
    echo "makes them, runs the one case, and keeps its directory."
    awk -F'\t' '$8 != "" { printf "\nBROKEN %s %s %s (hit: %s) status %s\n   %s\n   replay: %s\n",
                                   $1, $2, $3, ($4 == "" ? "-" : $4), $5, $8, $9 }' "$results"
}

# The broken cases grouped by mode, call, error and what broke, with the
# file names left out: one line and one replay command for each kind.
report_kinds() {
    local results=$1
    awk -F'\t' 'function alike(text,   n, i, word, out, last) {
            n = split(text, word, " "); out = ""; last = ""
            for (i = 1; i <= n; ++i) {
                if (word[i] ~ /^[a-e]2?$/) word[i] = "FILES"
                if (word[i] ~ /^\.fnrenum-/) word[i] = ".fnrenum-*"
                if (word[i] ~ /^\([0-9]+$/ || word[i] == "bytes)") continue
                if (word[i] == last && (last == "FILES" || last == ".fnrenum-*")) continue
                out = out (out == "" ? "" : " ") word[i]; last = word[i] }
            return out }
        $8 == "" { next }
        { call = $2; error = ""
          if ($2 == "inject") { split($3, fault, ":"); call = fault[1]; error = fault[2]; sub(/error=/, "", error) }
          n = split($8, part, "; "); delete seen; what = ""
          for (i = 1; i <= n; ++i) {
              p = alike(part[i]); sub(/processes left running: .*/, "processes left running", p)
              if (p != "" && !(p in seen)) { seen[p] = 1; what = what (what == "" ? "" : "; ") p } }
          key = $1 " | " call " " error " | status " $5 " | " what
          if (!(key in count)) replay[key] = $9
          count[key]++ }
        END { for (k in count) printf "%s\t%d\t%s\n", k, count[k], replay[k] }' "$results" |
        sort | awk -F'\t' '{ printf "%4d  %s\n      replay: %s\n", $2, $1, $3 }'
}

replay() {
    local mode=$1 kind=$2 fault=$3
    work=$(mktemp -d "${TMPDIR:-/tmp}/fnrenum-replay.XXXXXX")
    expected=$work/expected
    make_expected "$expected" || exit 1
    learn_mode "$mode" plain small || true
    learn_mode "$mode" plain limit || true
    mkdir -p "$work/results"
    keep_runs=1 run_case "$mode" "$kind" "$fault" replay
    local run=$work/cases/replay
    echo "case directory: $run"
    echo "command: $(cut -f9 "$work/results/replay")"
    echo "status: $(cat "$run/status")"
    echo "standard output:"; sed 's/^/  /' "$run/out"
    echo "standard error:"; sed 's/^/  /' "$run/err"
    cut -f8 "$work/results/replay" | sed 's/; /\n/g' | sed '/^$/d; s/^/BROKEN: /'
}

main() {
    if [ ! -x "$program" ]; then
        echo "no program at '${1:-}'" >&2
        exit 2
    fi
    if ! command -v strace >/dev/null; then
        echo "skipped: strace is not installed (.ci/run installs it)"
        exit "$skip_status"
    fi
    if ! strace -f -qq -o /dev/null true 2>/dev/null; then
        echo "skipped: this user may not trace its own processes here (ptrace not permitted)"
        exit "$skip_status"
    fi
    work=$(mktemp -d "${TMPDIR:-/tmp}/fnrenum-faults.XXXXXX")
    # FNRENUM_FAULT_KEEP=1 keeps every run's directory for a look.
    if [ -n "${FNRENUM_FAULT_KEEP:-}" ]; then
        export keep_runs=1
        echo "runs kept in $work"
    else
        trap 'rm -rf "$work"' EXIT
    fi
    expected=$work/expected
    make_expected "$expected" || { echo "the default filter failed on the fixtures" >&2; exit 1; }
    sanitized=${3:-}
    local mode failed=0 jobs=${FNRENUM_FAULT_JOBS:-6}
    local plan=$work/plan
    : >"$plan"
    : >"$work/unreached"
    mkdir -p "$work/learn/version/files"
    (cd "$work/learn/version/files" &&
        ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -qq -o ../trace "$program" --version >/dev/null) ||
        { echo "the program does not run under strace" >&2; exit 1; }
    loader_calls "$work/learn/version/trace" >"$work/loader"
    [ -z "$sanitized" ] || echo "sanitized build: only these calls are failed, as the sanitizer's runtime" \
        "makes the others too: ${sanitized_calls[*]}"
    for mode in "${mode_words[@]}"; do
        learn_mode "$mode" trace small || failed=1
        plan_mode "$mode" >>"$plan"
        [ -n "$sanitized" ] || plan_other "$mode" >>"$plan"
        learn_mode "$mode" plain limit || failed=1
        plan_limits "$mode" >>"$plan"
    done
    [ "$failed" = 0 ] || exit 1
    if [ -s "$work/untabled" ]; then
        echo "calls with no row in the table at the top of $0: $(sort -u "$work/untabled" | tr '\n' ' ')" >&2
        failed=1
    fi
    export FNRENUM_FAULT_WORK=$work
    mkdir -p "$work/results"
    echo "$(wc -l <"$plan") runs, $jobs at a time"
    awk '{ print NR, $0 }' "$plan" | xargs -P "$jobs" -L 1 "$BASH" "$0" --case "$program" "$library"
    local results=$work/all-results
    cat "$work"/results/* >"$results" 2>/dev/null
    [ "$(wc -l <"$results")" = "$(wc -l <"$plan")" ] || { echo "some runs gave no result" >&2; failed=1; }
    tally "$results"
    echo
    echo "The worker's calls not failed alone, as the loader's calls in the parent take their numbers:"
    sed 's/^/   /' "$work/unreached"
    report_broken "$results"
    echo
    echo "== the kinds of broken cases: runs, mode | call error | status | what broke"
    report_kinds "$results"
    local broken
    broken=$(awk -F'\t' '$8 != ""' "$results" | wc -l)
    echo
    echo "$broken of $(wc -l <"$results") runs broke an assertion"
    [ "$broken" = 0 ] || failed=1
    exit "$failed"
}

case $action in
--case)
    work=$FNRENUM_FAULT_WORK
    expected=$work/expected
    run_case "$4" "$5" "$6" "$3" ;;
--replay) replay "$3" "$4" "$5" ;;
*) main "$@" ;;
esac
