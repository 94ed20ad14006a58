#!/usr/bin/env bash
# Runs the test suite of a build folder with the clock set by libfaketime (package faketime),
# to find the tests that depend on the hour, the day or the month they run at:
#   scripts/clock-sweep.sh BUILD_DIR "YYYY-MM-DD HH:MM:SS" [--moving] [CTEST ARG...]
# The time is local time (TZ as set, say TZ=Europe/Berlin). Each process of the run starts at
# that time and its clock runs on from there; with --moving the whole run shares one clock that
# starts there (to carry the run across a clock change, say). The monotonic clock stays real, so
# that time-outs and waits are what they are, and so do the times that stat reads from files
# (libfaketime would shift them by the fake clock's offset, even a time a test set itself).
# For example:
#   scripts/clock-sweep.sh build "2027-01-05 00:05:00" -j 8              five past midnight
#   scripts/clock-sweep.sh build "2027-02-01 00:02:00" -j 8              a month's first minutes
#   TZ=Europe/Berlin scripts/clock-sweep.sh build "2027-03-28 01:58:00" --moving -j 8
#                                                                         across summer time
# A failure that comes only from the faked clock itself (a file's time against the clock, a
# timed wait in another library) is not the program's. WebKitGTK's web process, Firefox and
# Chromium do not come up or do not end under libfaketime: leave out the suites that run them
# (-E '^(display_suite|browser_suite)$') or expect those to fail. The watch around the run
# (suite_watch_begin, suite_watch_end) ends every marked process of this build folder: never run
# two runs of one build folder at once.
set -euo pipefail
build="${1:?build folder}"
at="${2:?local time}"
shift 2
library=""
for candidate in /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 \
                 /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  [[ -f "$candidate" ]] && { library=$candidate; break; }
done
[[ -n "$library" ]] || { echo "clock-sweep: libfaketime is missing (apt-get install faketime)" >&2; exit 2; }
if [[ "${1:-}" == --moving ]]; then
  export FAKETIME_DONT_RESET=1
  shift
fi
export LD_PRELOAD="$library${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="@$at" FAKETIME_DONT_FAKE_MONOTONIC=1 \
       NO_FAKE_STAT=1
cd "$build"
exec ctest --output-on-failure "$@"
