# One library per layer folder, built from every .cpp in it except the tests
# (*_test.cpp), fuzz targets (*_fuzz.cpp) and benchmarks (*_bench.cpp), which
# become the layer's test binary, fuzzers and benchmark binary.
#
#   SHARED  the layer is a shared library: the layers whose state (settings,
#           allocator, messaging, logging, LPC, registry, COM runtime) must
#           exist once per process, however many modules link them.
#   HIDDEN  the layer's symbols stay private to whatever links it (a static
#           layer that a shared object takes in whole).

set(TSCHED_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wnon-virtual-dtor
    -Woverloaded-virtual -Wimplicit-fallthrough)

# Test binaries parse the test framework and the standard library once, not
# once per source file: that parse is a third of a test file's build.
function(tsched_test_precompiled_headers target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <atomic>
      <chrono> <filesystem> <fstream> <functional> <map> <memory> <optional>
      <sstream> <string> <thread> <vector>)
endfunction()

function(tsched_layer name)
  cmake_parse_arguments(L "SHARED;HIDDEN" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  set(bench_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources "${src}")
    elseif(src MATCHES "_bench\\.cpp$")
      list(APPEND bench_sources "${src}")
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(lib_sources)
    if(L_SHARED)
      add_library(${name} SHARED ${lib_sources})
    else()
      add_library(${name} STATIC ${lib_sources})
    endif()
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${TSCHED_WARNINGS})
    if(L_HIDDEN)
      set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
    endif()
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    # A layer that so far holds only headers.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()

  if(test_sources AND BUILD_TESTING)
    add_executable(${name}_test ${test_sources})
    target_compile_options(${name}_test PRIVATE ${TSCHED_WARNINGS})
    target_compile_definitions(${name}_test PRIVATE
        TSCHED_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        TSCHED_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_link_libraries(${name}_test PRIVATE ${name} ${L_TEST_DEPS}
        GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
    tsched_test_precompiled_headers(${name}_test)
    add_test(NAME ${name} COMMAND ${name}_test)
  endif()

  foreach(src IN LISTS fuzz_sources)
    get_filename_component(fuzz_name "${src}" NAME_WE)
    if(TSCHED_FUZZ)
      add_executable(${fuzz_name} "${src}")
      target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
    else()
      # Without libFuzzer the target still builds, as a replayer of the inputs
      # named on its command line, so a corpus can be checked by any compiler.
      add_executable(${fuzz_name} "${src}" "${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp")
    endif()
    target_compile_options(${fuzz_name} PRIVATE ${TSCHED_WARNINGS})
    # Where the targets find the schema and other files of the tree.
    target_compile_definitions(${fuzz_name} PRIVATE TSCHED_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${fuzz_name} PRIVATE ${name})
    # `fuzzers` builds every target and what it links, nothing else (the
    # fuzz build has no use for the host program or the tests).
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${fuzz_name})
    # The seed inputs replay as a test, so a parser change that breaks on
    # one of them fails the suite, not only a fuzzing session.
    set(corpus "${CMAKE_SOURCE_DIR}/fuzz/corpus/${fuzz_name}")
    if(BUILD_TESTING AND NOT TSCHED_FUZZ AND IS_DIRECTORY "${corpus}")
      add_test(NAME ${fuzz_name}_corpus COMMAND ${fuzz_name} "${corpus}")
    endif()
  endforeach()

  if(bench_sources AND TSCHED_BENCH)
    add_executable(${name}_bench ${bench_sources})
    target_compile_options(${name}_bench PRIVATE ${TSCHED_WARNINGS})
    target_link_libraries(${name}_bench PRIVATE ${name} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
