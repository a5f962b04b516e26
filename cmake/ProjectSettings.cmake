# Compile settings shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra)
target_compile_definitions(project_options INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_DEPRECATED_WARNINGS
)

# Unity builds: most of a cold build's compiler time goes into the same Qt and standard headers
# and their inline code, parsed, optimised and described in debug info again for every source.
# The program's own targets compile their sources in batches instead (tavrin_unity_build), which
# roughly halves that time. A source whose file-local names clash with another one's is left out
# of the batches in its folder's CMakeLists.txt (SKIP_UNITY_BUILD_INCLUSION) rather than renamed.
# -DTAVRIN_UNITY_BUILD=OFF compiles every source on its own, which shows such a clash.
option(TAVRIN_UNITY_BUILD "Compile the program's own targets in batches of sources" ON)
set(TAVRIN_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")

# tavrin_unity_build(<target>...)
function(tavrin_unity_build)
    if(TAVRIN_UNITY_BUILD)
        set_target_properties(${ARGN} PROPERTIES
            UNITY_BUILD ON
            UNITY_BUILD_BATCH_SIZE "${TAVRIN_UNITY_BATCH_SIZE}")
    endif()
endfunction()

# tavrin_add_library(<name> <folder> LIBS <deps...>)
# One static library per source folder; its sources are the folder's .cpp and .h files.
function(tavrin_add_library name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE project_options)
    tavrin_unity_build(${name})
endfunction()
