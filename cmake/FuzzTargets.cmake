# The libFuzzer targets of tests/fuzz, built with clang into <build>/fuzz as a project of
# their own (the program itself is built with gcc) and run by ctest for a few seconds each.
# Left out, with a message, when TAVRIN_FUZZ is off or clang cannot build a fuzzer here
# (clang and libclang-rt-14-dev, see scripts/install-deps); the rest of the build is the
# same either way.
option(TAVRIN_FUZZ "Build the fuzz targets with clang and run them under ctest" ON)
set(TAVRIN_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs under ctest")
if(NOT TAVRIN_FUZZ)
    message(STATUS "Fuzz targets left out: TAVRIN_FUZZ is off")
    return()
endif()

find_program(TAVRIN_FUZZ_CC NAMES clang-14 clang)
find_program(TAVRIN_FUZZ_CXX NAMES clang++-14 clang++)
if(NOT TAVRIN_FUZZ_CC OR NOT TAVRIN_FUZZ_CXX)
    message(STATUS "Fuzz targets left out: clang was not found")
    return()
endif()

# clang without its fuzzer and sanitizer runtimes fails only at link time: try it once.
set(probe_dir "${CMAKE_BINARY_DIR}/fuzz-probe")
file(MAKE_DIRECTORY "${probe_dir}")
file(WRITE "${probe_dir}/probe.cpp"
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
execute_process(
    COMMAND "${TAVRIN_FUZZ_CXX}" -fsanitize=fuzzer,address,undefined probe.cpp -o probe
    WORKING_DIRECTORY "${probe_dir}"
    RESULT_VARIABLE probe_result
    OUTPUT_QUIET ERROR_QUIET)
if(NOT probe_result EQUAL 0)
    message(STATUS "Fuzz targets left out: ${TAVRIN_FUZZ_CXX} cannot link a fuzzer (libclang-rt-14-dev missing?)")
    return()
endif()
# Said at configure time, also for a build of single targets (scripts/run), which builds none.
message(STATUS "Fuzz targets: a build of everything (scripts/build without targets, scripts/test) "
               "builds them with ${TAVRIN_FUZZ_CXX} into ${CMAKE_BINARY_DIR}/fuzz")

include(ExternalProject)
set(TAVRIN_FUZZ_BINARY_DIR "${CMAKE_BINARY_DIR}/fuzz")
ExternalProject_Add(tavrin_fuzz
    SOURCE_DIR "${PROJECT_SOURCE_DIR}/tests/fuzz"
    BINARY_DIR "${TAVRIN_FUZZ_BINARY_DIR}"
    CMAKE_GENERATOR "${CMAKE_GENERATOR}"
    CMAKE_ARGS
        "-DCMAKE_C_COMPILER=${TAVRIN_FUZZ_CC}"
        "-DCMAKE_CXX_COMPILER=${TAVRIN_FUZZ_CXX}"
        "-DCMAKE_BUILD_TYPE=RelWithDebInfo"
        "-DFUZZ_SECONDS=${TAVRIN_FUZZ_SECONDS}"
    # The sources live in this tree, so the sub-build runs every time and decides itself
    # what is out of date.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    TEST_COMMAND "")

# ctest of the main build also reads the fuzz project's tests, once that has been configured.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/fuzz-tests.cmake"
    "if(EXISTS \"${TAVRIN_FUZZ_BINARY_DIR}/CTestTestfile.cmake\")\n"
    "    subdirs(\"${TAVRIN_FUZZ_BINARY_DIR}\")\n"
    "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/fuzz-tests.cmake")
