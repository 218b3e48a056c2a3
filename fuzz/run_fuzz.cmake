# Runs one fuzz target as a test: a fresh copy of its seeds as the working corpus (new inputs go
# to the build tree, never to the sources), a bounded time, and failure on any crash, sanitizer
# report, hang or memory blow-up. Called by CTest as
#   cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DSECONDS=... -DINPUT_TIMEOUT=... -DRSS_MB=... -P run_fuzz.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
if(NOT seeds)
  message(FATAL_ERROR "No seeds in ${SEEDS}")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=${INPUT_TIMEOUT} -rss_limit_mb=${RSS_MB}
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(GLOB found ${WORK}/artifacts/*)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that failed: ${found}")
endif()
