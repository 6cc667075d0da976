# Shared build rules: warnings, sanitizers, module discovery, test helpers.

set(INGEST_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

if(INGEST_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(INGEST_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT INGEST_SANITIZE STREQUAL "")
  message(FATAL_ERROR "INGEST_SANITIZE must be address, thread or empty")
endif()

# Debian's hardening flags (dpkg-buildflags with hardening=+all: fortify, stack protector, format
# checks, relro, bind-now) and PIE, in optimised builds without sanitizers: what the package ships.
# Only the hardening flags are taken; the build type keeps choosing optimisation and debug info.
option(INGEST_HARDENING "Build with Debian's hardening flags (optimised builds without sanitizers)" ON)
# INGEST_HARDENED tells scripts/package whether this build's programs carry the flags.
set(INGEST_HARDENED OFF CACHE INTERNAL "")
if(INGEST_HARDENING AND INGEST_SANITIZE STREQUAL "" AND NOT INGEST_FUZZ AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(INGEST_HARDENED ON CACHE INTERNAL "")
  find_program(INGEST_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${INGEST_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag ${flags})
      if(flag MATCHES "^-(D_FORTIFY_SOURCE|fstack-protector|fstack-clash|fcf-protection|Wformat|Werror=format-security)")
        add_compile_options(${flag})
      elseif(flag MATCHES "^-Wl,-z,")
        add_link_options(${flag})
      endif()
    endforeach()
  endforeach()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()

# Sanitizer reports of every process a test starts (Recorder engines included) go to files in one
# folder, which the test run empties first and checks last: a report anywhere fails the run. A
# report's file is named after the test and the program that wrote it (TEST.asan.Recorder.PID).
# die_after_fork=0: tests start processes (fork + exec) while their own threads run.
set(INGEST_SANITIZER_LOGS ${CMAKE_BINARY_DIR}/sanitizer-logs)

# ingest_test_sanitizer(test): TEST's processes send their sanitizer reports there, and the test
# runs between the emptying and the check. Call after the test's own ENVIRONMENT is set.
function(ingest_test_sanitizer test)
  set(logs ${INGEST_SANITIZER_LOGS}/${test})
  if(INGEST_SANITIZE STREQUAL "address")
    set(env "ASAN_OPTIONS=log_path=${logs}.asan:log_exe_name=1:detect_leaks=1"
            "UBSAN_OPTIONS=log_path=${logs}.ubsan:log_exe_name=1:print_stacktrace=1")
  elseif(INGEST_SANITIZE STREQUAL "thread")
    set(env "TSAN_OPTIONS=log_path=${logs}.tsan:log_exe_name=1:die_after_fork=0:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan-thirdparty.supp")
  else()
    return()
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${env})
  set_property(TEST ${test} PROPERTY FIXTURES_REQUIRED sanitizer_logs)
endfunction()

# The two ends of a sanitized test run; called once from the top folder after enable_testing().
function(ingest_sanitizer_log_checks)
  if(INGEST_SANITIZE STREQUAL "")
    return()
  endif()
  add_test(NAME sanitizer_logs_clear
           COMMAND ${CMAKE_COMMAND} -DDIR=${INGEST_SANITIZER_LOGS} -DMODE=clear -P ${CMAKE_SOURCE_DIR}/cmake/SanitizerLogs.cmake)
  add_test(NAME sanitizer_logs_check
           COMMAND ${CMAKE_COMMAND} -DDIR=${INGEST_SANITIZER_LOGS} -DMODE=check -P ${CMAKE_SOURCE_DIR}/cmake/SanitizerLogs.cmake)
  set_tests_properties(sanitizer_logs_clear PROPERTIES FIXTURES_SETUP sanitizer_logs)
  set_tests_properties(sanitizer_logs_check PROPERTIES FIXTURES_CLEANUP sanitizer_logs)
endfunction()

if(INGEST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "INGEST_FUZZ needs clang (CXX=clang++)")
  endif()
  # Our libraries carry coverage for the fuzzer; only fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_all)
endif()

# Applies the project's warnings to a target of ours (never to third-party code).
function(ingest_warnings target)
  target_compile_options(${target} PRIVATE ${INGEST_WARNINGS})
endfunction()

# Adds every direct subfolder of DIR that has a CMakeLists.txt, in name order.
# With EXCLUDE_FROM_ALL their targets are built only when something built needs them.
function(ingest_add_module_folders dir)
  cmake_parse_arguments(M "EXCLUDE_FROM_ALL" "" "" ${ARGN})
  set(exclude "")
  if(M_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir} ${exclude})
    return()
  endif()
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(sub ${child} DIRECTORY)
    add_subdirectory(${dir}/${sub} ${exclude})
  endforeach()
endfunction()

# ingest_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# A GoogleTest executable registered with CTest; Qt parts use the offscreen platform.
function(ingest_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  ingest_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE INGEST_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env QT_QPA_PLATFORM=offscreen INGEST_TEST_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}"
    LABELS "${T_LABELS}" TIMEOUT 600)
  ingest_test_sanitizer(${T_NAME})
endfunction()

# ingest_realtime_tests(name ...)
# Tests whose engines record virtual cards in real time. They run side by side in the plain build
# (stations share nothing but the processor). Under a sanitizer an engine runs several times
# slower and two such tests on a two-core machine cannot keep real time, so there they take turns.
function(ingest_realtime_tests)
  if(NOT INGEST_SANITIZE STREQUAL "")
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK realtime_engines)
  endif()
endfunction()

# ingest_widget_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# A console widget test: GoogleTest cases under a QApplication on the offscreen platform.
# Debian's Qt is not built with ThreadSanitizer, so widget tests carry the label notsan and the
# ThreadSanitizer pass leaves them out (they run under ASan+UBSan); with INGEST_WIDGETS off they
# are not built either.
function(ingest_widget_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  ingest_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ingest_widget_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE INGEST_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env QT_QPA_PLATFORM=offscreen INGEST_TEST_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
      INGEST_TEST_ARTEFACTS=${CMAKE_BINARY_DIR}/test-artefacts)
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}"
    LABELS "notsan;${T_LABELS}" TIMEOUT 600)
  if(NOT INGEST_WIDGETS)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  ingest_test_sanitizer(${T_NAME})
endfunction()

# ingest_fuzz_target(NAME name SOURCES ... LIBS ... [SECONDS n])
# A libFuzzer target; built only with INGEST_FUZZ on clang. The test suite runs it briefly.
function(ingest_fuzz_target)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT INGEST_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 5)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  add_dependencies(fuzz_all ${F_NAME})
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -rss_limit_mb=2048
           -timeout=10 -print_final_stats=0)
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
