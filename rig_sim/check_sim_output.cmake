# Runs ft847_sim (path in PROGRAM, through EMULATOR when one is given: Wine for the Windows
# build) and fails unless it exits 0 with exactly the PASS line on standard output and nothing on
# standard error. Used by ctest: cmake -DPROGRAM=... [-DEMULATOR=...] -P this file.
set(expected "PASS: powered-off startup, bounded retry, late power-on, power cycle, cache reset, packet spacing, timer wrap and UART failure\n")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# A Windows program writes its text output with CR LF line ends.
if(EMULATOR)
  string(REPLACE "\r\n" "\n" out "${out}")
endif()
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "ft847_sim ended with '${status}'\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "ft847_sim printed:\n${out}\nexpected:\n${expected}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "ft847_sim wrote to stderr:\n${err}")
endif()
