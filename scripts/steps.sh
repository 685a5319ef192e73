# The parts of a test run, timed, and its ctest runs, side by side. Shared by
# scripts/test and the release roots (scripts/roots.sh), whose lines join the
# same summary.
# Usage: . scripts/steps.sh; TWINPANE_SUMMARY=FILE twinpane_step NAME COMMAND...
#
# The summary has a line per part with its time, and one per ctest entry that
# passed only when run once more: a flaky test is a fault to find, and the
# summary keeps it in sight.

. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"

twinpane_note() {
    [ -n "${TWINPANE_SUMMARY:-}" ] || return 0
    mkdir -p "$(dirname "$TWINPANE_SUMMARY")"
    echo "$*" >>"$TWINPANE_SUMMARY"
}

# Runs COMMAND and notes how long the part NAME took, and whether it failed.
# COMMAND runs in a subshell of its own, where set -e still holds (in a
# condition, such as "COMMAND || ...", bash would ignore it).
twinpane_step() {
    local name=$1
    shift
    local start=$SECONDS status=0
    "$@" &
    wait $! || status=$?
    local took=$((SECONDS - start))
    if [ "$status" -eq 0 ]; then
        twinpane_note "$(printf '%-28s %4d s' "$name" "$took")"
    else
        twinpane_note "$(printf '%-28s %4d s, FAILED' "$name" "$took")"
    fi
    return "$status"
}

# Runs every ctest entry of BUILD side by side. With --once-more, entries that
# fail run again once, and those that then pass are noted by name.
twinpane_ctest() {
    local build=$1 again=${2:-}
    local jobs
    jobs=$(twinpane_jobs)
    echo "== ctest in $build, $jobs at once"
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" && return 0
    [ "$again" = --once-more ] || return 1
    local failed
    failed=$(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
    [ -n "$failed" ] || return 1
    echo "== Once more: $(echo $failed)"
    # The entries of the first run that failed, each alone in the second, so
    # that the machine's load is not what fails them again.
    ctest --test-dir "$build" --output-on-failure --rerun-failed || return 1
    local entry
    for entry in $failed; do
        twinpane_note "passed only on its second try: $entry ($build)"
    done
}
