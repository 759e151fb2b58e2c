# SPDX-License-Identifier: MIT
# The companions' libraries compile their sources a batch at a time, as one
# translation unit each (a unity build): the heavy headers they share (the
# JSON library, Asio and Beast) are then read, and their templates
# instantiated, once a batch instead of once a source. The benchmark's own
# sources stay one unit each, as it is built to be read. Every source must
# still stand alone: the static checks read each one on its own (tools/lint),
# and SIEVEBENCH_UNITY=OFF builds them so.
option(SIEVEBENCH_UNITY "Compile the companions' libraries in batches (unity builds)" ON)
set(SIEVEBENCH_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build (0: a whole library)")

function(sievebench_unity target)
  if(SIEVEBENCH_UNITY)
    # The static checks read a batch as one unit too, where including a
    # source file is the whole point.
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${SIEVEBENCH_UNITY_BATCH}
      UNITY_BUILD_CODE_BEFORE_INCLUDE "// NOLINTNEXTLINE(bugprone-suspicious-include)")
  endif()
endfunction()
