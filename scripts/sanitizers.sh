# Settings for running the sanitizer build's tests, by scripts/test or by hand:
#   . scripts/sanitizers.sh; ctest --test-dir build-asan
# Leaks are reported except those that the system libraries keep on purpose
# (tests/lsan-suppressions.txt); any sanitizer finding ends the process.
twinpane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$twinpane_root/tests/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
