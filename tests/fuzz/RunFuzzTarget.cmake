# Runs one fuzz target for ctest (cmake -P):
#   MODE=fuzz    fuzzes for SECONDS on a fresh corpus in WORK_DIR/corpus made of the files of
#                GENERATED_SEEDS and SOURCE_SEEDS (either may be missing); a crash input is
#                kept as WORK_DIR/crash-* etc.
#   MODE=replay  runs the target once on every file of SOURCE_SEEDS, without fuzzing.
# Fails when the target exits non-zero (a crash, a leak, a timeout or an out-of-memory).
cmake_minimum_required(VERSION 3.25)

set(common -rss_limit_mb=${RSS_LIMIT_MB} -timeout=${INPUT_TIMEOUT} -print_final_stats=1)

if(MODE STREQUAL "replay")
  file(GLOB inputs LIST_DIRECTORIES false ${SOURCE_SEEDS}/*)
  if(NOT inputs)
    message(FATAL_ERROR "no kept inputs in ${SOURCE_SEEDS}")
  endif()
  execute_process(COMMAND ${FUZZER} ${common} ${inputs} RESULT_VARIABLE result)
else()
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR}/corpus)
  foreach(seeds ${GENERATED_SEEDS} ${SOURCE_SEEDS})
    if(IS_DIRECTORY ${seeds})
      file(GLOB files LIST_DIRECTORIES false ${seeds}/*)
      if(files)
        file(COPY ${files} DESTINATION ${WORK_DIR}/corpus)
      endif()
    endif()
  endforeach()
  execute_process(
    COMMAND ${FUZZER} ${common} -max_total_time=${SECONDS} -artifact_prefix=${WORK_DIR}/
            ${WORK_DIR}/corpus
    RESULT_VARIABLE result)
endif()

if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed: ${result}")
endif()
