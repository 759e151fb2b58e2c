#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What `tools/test --quick` runs under the sanitizers for a change: a source
# takes the tests of its folder, of the folders built on it and of the
# programs built on it, and no others; a test file, its own tests; the build
# or the test support, everything; a guide, nothing.
set -euo pipefail
tool=$(cd "$(dirname "$0")/../.." && pwd)/tools/changed-tests
failed=0
# Paths, then suites that must be selected (+) and must not be (-).
cases=(
  "sieve/sieve_array.cpp|+MarkComposites +PipedRun +TerminalRun +SweepRun -ResultFile -TextLength -CompareRun"
  "platform/posix/memory.cpp|+SieveMemory +TextLength +CountPhase +FailingRun -Comparison"
  "results/statistics.cpp|+Statistics +ComparisonViews +Output +SweepOutputs +DoorFaults +StoppedSweep +ArchiveRun +FleetPipeline -MarkComposites -PipedRun"
  "views/html.cpp|+ComparisonPage +CompareRun +ReportInBrowser -ResultFile -HodgesLehmann"
  "compare/main.cpp|+CompareRun +FleetPipeline -SweepRun -Comparison -ArchiveStore"
  "store/store.cpp|+ArchiveStore +CatalogueStore +ArchiveRun +ServerRun +EnginesAlike -CompareRun -SweepPlan"
  "server/handler.cpp|+ServerHandler +ServerRun +CatalogueInBrowser +LabBehindProxy -ArchiveStore -CompareRun"
  "tests/unit/text_test.cpp|+TextLength +NumberText -ReadInput -MarkComposites"
  "tests/e2e/fleet_pipeline.sh|+FleetPipeline -ArchiveRun"
)
for case in "${cases[@]}"; do
  paths=${case%%|*} expected=${case#*|}
  # shellcheck disable=SC2086
  pattern=$("$tool" --paths $paths)
  for want in $expected; do
    name=${want:1}
    if [[ "$pattern" =~ [\(\|]$name[\\$] ]]; then selected=+; else selected=-; fi
    if [ "$selected" != "${want:0:1}" ]; then
      if [ "$selected" = + ]; then verdict="selected, and should not be"; else verdict="left out"; fi
      echo "changed_tests: $paths: $name $verdict" >&2
      failed=1
    fi
  done
done
[ "$("$tool" --paths CMakeLists.txt)" = "." ] || { echo "changed_tests: a build change must select every test" >&2; failed=1; }
[ "$("$tool" --paths tests/support/child_process.cpp)" = "." ] || { echo "changed_tests: a test support change must select every test" >&2; failed=1; }
[ -z "$("$tool" --paths docs/sweep.md README.md)" ] || { echo "changed_tests: a guide selected tests" >&2; failed=1; }
[ "$failed" -eq 0 ] && echo "changed_tests: ${#cases[@]} changes select what they should"
exit "$failed"
