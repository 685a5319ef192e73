# How many jobs this machine takes at once, for builds and for ctest: one per
# core this process may use (nproc follows taskset and cgroup limits), and no
# more than the memory holds.
# Usage: . scripts/jobs.sh; cmake --build B --parallel "$(twinpane_jobs)"
#
# A sanitizer build's compiler takes up to about 0.8 GB, and so does a suite
# of a whole desktop under the sanitizers (compositor, PipeWire, program): a
# job is given 1 GiB. TWINPANE_JOBS overrides the count.

# The memory the system could give now, in MiB.
twinpane_available_mib() {
    local key value _
    while read -r key value _; do
        if [ "$key" = MemAvailable: ]; then
            echo $((value / 1024))
            return
        fi
    done </proc/meminfo
    echo 1024
}

twinpane_jobs() {
    if [ -n "${TWINPANE_JOBS:-}" ]; then
        echo "$TWINPANE_JOBS"
        return
    fi
    local cores memory
    cores=$(nproc 2>/dev/null || echo 1)
    memory=$(($(twinpane_available_mib) / 1024))
    [ "$memory" -lt "$cores" ] && cores=$memory
    [ "$cores" -lt 1 ] && cores=1
    echo "$cores"
}
