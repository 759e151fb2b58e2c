# SPDX-License-Identifier: MIT
# A companion program, and with the tests its twin NAME-faults, whose door
# to the system fails on request (host/fault_injection.h): both link the
# one compile of its main.
function(sievebench_companion name source)
  add_library(${name}_main OBJECT ${source})
  target_link_libraries(${name}_main PUBLIC ${ARGN})
  sievebench_not_fuzzed(TARGETS ${name}_main)
  set(programs ${name})
  if(SIEVEBENCH_TESTS)
    list(APPEND programs ${name}-faults)
  endif()
  foreach(program ${programs})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE ${name}_main)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  endforeach()
  if(SIEVEBENCH_TESTS)
    set_target_properties(${name}-faults PROPERTIES SIEVEBENCH_HOST_FAULTS ON)
  endif()
endfunction()
