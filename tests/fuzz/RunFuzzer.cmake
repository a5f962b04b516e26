# Runs one fuzz target for a bounded time: cmake -DFUZZER=<exe> -DSEEDS=<seed folder>
# -DWORK=<work folder> -DSECONDS=<n> -P RunFuzzer.cmake
# The seeds are only read; the inputs the run finds go to WORK/corpus, which starts empty each
# time so that a run does not depend on the ones before it, and a crashing input is kept as
# WORK/crash-<sha1> (or leak-, timeout-, oom-). The fixed seed makes every run try the same
# inputs in the same order, so the suite does not pass or fail by chance; a longer run by hand
# (docs/architecture.md) explores further.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/tmp")
set(ENV{TMPDIR} "${WORK}/tmp")
execute_process(
    COMMAND "${FUZZER}" -seed=1 -max_total_time=${SECONDS} -timeout=30 -rss_limit_mb=2048 -max_len=16384
        -print_final_stats=1 "-artifact_prefix=${WORK}/" "${WORK}/corpus" "${SEEDS}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); the input is in ${WORK}")
endif()
