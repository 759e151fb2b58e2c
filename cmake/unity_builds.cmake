# SPDX-License-Identifier: MIT
# The companions' libraries compile all their sources as one translation
# unit (a unity build): the heavy headers they share (the JSON library, Asio
# and Beast) are then read, and their templates instantiated, once a library
# instead of once a source. The tests, which are edited most, go eight
# sources to a unit, so that a change to one rebuilds a few. The benchmark's
# own sources stay one unit each, as it is built to be read. Every source
# must still stand alone: the static checks read each one on its own
# (tools/lint), and SIEVEBENCH_UNITY=OFF builds them so.
option(SIEVEBENCH_UNITY "Compile the companions' libraries and the tests in batches (unity builds)" ON)

# BATCH sources to a unit; 0 for the whole target.
function(sievebench_unity target)
  cmake_parse_arguments(PARSE_ARGV 1 unity "" "BATCH" "")
  set(batch 0)
  if(unity_BATCH)
    set(batch ${unity_BATCH})
  endif()
  if(SIEVEBENCH_UNITY)
    # The static checks read a batch as one unit too, where including a
    # source file is the whole point.
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${batch}
      UNITY_BUILD_CODE_BEFORE_INCLUDE "// NOLINTNEXTLINE(bugprone-suspicious-include)")
  endif()
endfunction()
