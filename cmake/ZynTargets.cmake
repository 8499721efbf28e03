# Shared settings for every target of the project: warnings, sanitizers and
# the helpers that register tests, fuzz targets and benchmarks.

add_library(zyn_build_options INTERFACE)
target_compile_options(zyn_build_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
  -Wimplicit-fallthrough -Wformat=2 -Wcast-qual)
# GCC 12 reports -Warray-bounds, -Wrestrict and -Wstringop-* on memcpy calls it inlines from
# libstdc++ (vector inserts, string concatenation) in optimised builds, where
# no access is out of bounds. The clang build keeps both diagnostics and runs
# under AddressSanitizer, which catches real ones.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zyn_build_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overread -Wno-stringop-overflow>)
endif()
if(ZYN_WERROR)
  target_compile_options(zyn_build_options INTERFACE -Werror)
endif()
if(ZYN_SANITIZE)
  target_compile_options(zyn_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zyn_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZYN_TSAN)
  if(ZYN_SANITIZE)
    message(FATAL_ERROR "ZYN_TSAN and ZYN_SANITIZE cannot be combined")
  endif()
  # -O1 keeps the instrumented tests fast enough; the suppressions (tests/tsan.supp)
  # are read from TSAN_OPTIONS, set by the tsan test preset.
  target_compile_options(zyn_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1)
  target_link_options(zyn_build_options INTERFACE -fsanitize=thread)
endif()

# zyn_library(NAME [SHARED] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(zyn_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE zyn_build_options ${ARG_PRIVATE_DEPS})
endfunction()

# zyn_export_only(NAME MAP [HEADER h MACRO m | NAMESPACE ns])
# A shared library exports only what its version script MAP names; the test
# exports.NAME holds its dynamic symbols to the functions HEADER declares with
# MACRO (or, for a private library, to the namespace NS).
function(zyn_export_only name map)
  cmake_parse_arguments(ARG "" "HEADER;MACRO;NAMESPACE" "" ${ARGN})
  target_link_options(${name} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${map})
  if(NOT ZYN_BUILD_TESTS)
    return()
  endif()
  if(ARG_NAMESPACE)
    set(what --namespace ${ARG_NAMESPACE})
  else()
    set(what ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_HEADER} ${ARG_MACRO})
  endif()
  add_test(NAME exports.${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/install/exported_symbols.sh $<TARGET_FILE:${name}> ${what})
  set_tests_properties(exports.${name} PROPERTIES LABELS unit)
endfunction()

# zyn_program(NAME SOURCES ... [DEPS ...])
function(zyn_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zyn_build_options ${ARG_DEPS})
endfunction()

# zyn_test(NAME LABEL unit|e2e|gui SOURCES ... [DEPS ...])
# One GoogleTest program per module; each test case becomes one CTest test.
# Without ZYN_BUILD_TESTS the name stays an empty target, so the programs a
# test needs can still be named with add_dependencies.
function(zyn_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ZYN_BUILD_TESTS)
    add_custom_target(${name})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zyn_build_options zyn_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main ${ARG_DEPS})
  add_dependencies(${name} zyn_data)
  include(GoogleTest)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
    ENVIRONMENT "ZYN_BIN_DIR=${PROJECT_BINARY_DIR}/bin"
    DISCOVERY_TIMEOUT 30)
endfunction()

# zyn_fuzzer(NAME SOURCES ... [DEPS ...] [CORPUS dir])
# A libFuzzer target; CTest runs it briefly under the sanitizers. Seed files
# of CORPUS are copied into the build tree, where the fuzzer adds its finds.
function(zyn_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE zyn_build_options ${ARG_DEPS})
  set(seconds $ENV{ZYN_FUZZ_SECONDS})
  if(NOT seconds)
    set(seconds 15)
  endif()
  set(corpus_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus_dir})
  if(ARG_CORPUS)
    file(GLOB seeds ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}/*)
    file(COPY ${seeds} DESTINATION ${corpus_dir})
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=${seconds} -rss_limit_mb=2048 -print_final_stats=1 ${corpus_dir})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()

# zyn_benchmark(NAME SOURCES ... [DEPS ...])
function(zyn_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zyn_build_options zyn_bench_support benchmark::benchmark ${ARG_DEPS})
endfunction()
