# The compiled tests: the unit tests (label unit, run by the asan preset
# under AddressSanitizer and UndefinedBehaviorSanitizer), the load tests
# (label load, run by the tsan preset under ThreadSanitizer) and the helper
# programs they start. Included by tests/CMakeLists.txt unless
# FOLDMIX_UNIT_TESTS is off (the dev build, which runs the end-to-end and
# packaging tests only). They run several at a time (`jobs` in the presets).

find_package(GTest REQUIRED)

# The tests start python3 by name (crafted archives, zipfile's view of ours).
# Where the python3 on PATH is a version manager's shim, a shell script that
# starts several more, each start cost most of a second on a busy machine: the
# test entries find the interpreter itself first, in a folder of the build's.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE FOLDMIX_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(FOLDMIX_TEST_PATH_DIR ${CMAKE_BINARY_DIR}/test-path)
file(MAKE_DIRECTORY ${FOLDMIX_TEST_PATH_DIR})
file(CREATE_LINK ${FOLDMIX_PYTHON} ${FOLDMIX_TEST_PATH_DIR}/python3 SYMBOLIC)

# Adds the cases of the GoogleTest program `target` as ctest tests labelled
# `label`, a few cases of one suite per test ("Suite", or "Suite#2" and on
# when it has more). Not one process per case: a sanitized program takes
# most of a second to start, which was most of the run; not one per suite:
# a long suite would hold the run up on one core. The cases are listed from
# the built program when ctest runs.
function(foldmix_add_test_cases target label)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  string(CONFIGURE [=[
set(program "$<TARGET_FILE:@target@>")
set(cases_per_test 4)
execute_process(COMMAND "${program}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  # Shows up as a failing test instead of silently running none.
  add_test(@target@_cannot_list_its_tests "${program}" --gtest_list_tests)
  set_tests_properties(@target@_cannot_list_its_tests PROPERTIES LABELS @label@)
  return()
endif()

function(add_chunk)
  if(NOT cases)
    return()
  endif()
  set(name "${suite}")
  if(chunk GREATER 1)
    set(name "${suite}#${chunk}")
  endif()
  string(REPLACE ";" ":" filter "${cases}")
  add_test("${name}" "${program}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES LABELS @label@ ENVIRONMENT_MODIFICATION "${environment}")
endfunction()

# The machine every case runs on, the same for all: python3 found first,
# the loopback servers reached without any proxy the machine names, and
# times shown in UTC. A case that needs another sets it in a child.
set(environment "PATH=path_list_prepend:@FOLDMIX_TEST_PATH_DIR@" "no_proxy=set:127.0.0.1,localhost" "TZ=set:UTC")

# "Suite." or "Prefix/Suite.  # TypeParam = …", then its cases indented.
string(REPLACE "
" ";" lines "${listing}")
# ctest includes every program's script into one scope: start from nothing.
set(suite "")
set(cases "")
set(chunk 1)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)[.]( |$)")
    add_chunk()
    set(suite "${CMAKE_MATCH_1}")
    set(chunk 1)
    set(cases "")
  elseif(line MATCHES "^  ([^ ]+)" AND suite)
    list(LENGTH cases count)
    if(count EQUAL cases_per_test)
      add_chunk()
      math(EXPR chunk "${chunk} + 1")
      set(cases "")
    endif()
    list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
add_chunk()
]=] content @ONLY)
  file(GENERATE OUTPUT "${script}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

add_library(foldmix_test_support STATIC support/capture_logger.cpp support/fake_tools.cpp support/test_certificates.cpp)
target_include_directories(foldmix_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(foldmix_test_support PUBLIC foldmix_logging GTest::gtest GTest::gmock PkgConfig::OPENSSL)

# The installer log's tests own the process-wide logger (they install it in
# forked children), so they run in their own executable.
add_executable(foldmix_log_tests unit/logging/installer_log_test.cpp)
target_link_libraries(foldmix_log_tests PRIVATE foldmix_test_support GTest::gtest_main)
foldmix_add_test_cases(foldmix_log_tests unit)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The load tests, one folder per module under load/ (label load): the tsan
# preset builds and runs only these, under ThreadSanitizer - the dispatcher
# under load with the real file logger, the extraction's and the diagnostic
# archive's threads set against one thread, one HTTP client's connections
# shared by several threads. They link the layers up to the command table
# only, so the tsan build compiles no more than that.
file(GLOB_RECURSE LOAD_TESTS CONFIGURE_DEPENDS load/*_test.cpp)
add_executable(foldmix_load_tests ${LOAD_TESTS} support/build_paths.cpp)
target_link_libraries(foldmix_load_tests PRIVATE foldmix_test_support foldmix_commands GTest::gtest_main
                                                 PkgConfig::HTTPLIB PkgConfig::OPENSSL)
foldmix_add_test_cases(foldmix_load_tests load)

# Every other test under unit/, in the folder of the module it tests.
file(GLOB_RECURSE UNIT_TESTS CONFIGURE_DEPENDS unit/*_test.cpp)
list(REMOVE_ITEM UNIT_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/unit/logging/installer_log_test.cpp)
add_executable(foldmix_unit_tests ${UNIT_TESTS})
target_link_libraries(foldmix_unit_tests PRIVATE foldmix_app foldmix_test_support GTest::gtest_main)
target_link_libraries(foldmix_unit_tests PRIVATE foldmix_cli)
target_link_libraries(foldmix_unit_tests PRIVATE PkgConfig::BROTLI)
target_link_libraries(foldmix_unit_tests PRIVATE PkgConfig::HTTPLIB PkgConfig::OPENSSL)
# The package signature's tests sign with the extension signer and look into
# the verifier's own parts (libxml2).
target_link_libraries(foldmix_unit_tests PRIVATE foldmix_extension_signer PkgConfig::LIBXML2 PkgConfig::LIBARCHIVE)
foldmix_add_test_cases(foldmix_unit_tests unit)
if(FOLDMIX_PRECOMPILED_HEADERS)  # the libraries' headers and the test framework, once for all tests
  target_precompile_headers(foldmix_unit_tests PRIVATE ${FOLDMIX_PRECOMPILED} <fstream> <thread> <chrono>
                                                       <gtest/gtest.h> <gmock/gmock.h>)
endif()

# The GTK backend's own rules, run without a window (the menu bar's
# underlined keys): window/, the only tests that see GTK. Label unit: the
# asan preset runs them with the others.
file(GLOB_RECURSE WINDOW_TESTS CONFIGURE_DEPENDS window/*_test.cpp)
add_executable(foldmix_window_tests ${WINDOW_TESTS})
target_link_libraries(foldmix_window_tests PRIVATE foldmix_shell_gtk PkgConfig::GTK3 GTest::gtest_main)
foldmix_add_test_cases(foldmix_window_tests unit)

if(NOT APPLE)
  add_dependencies(foldmix_unit_tests macos_defaults macos_open macos_sw_vers foldmix-update-helper)
endif()

# Installs that fail or are killed part-way: the vendor service with its
# fault modes, and a runner process that stops inside a given install step.
add_executable(foldmix-install-runner fault/install_runner.cpp)
target_link_libraries(foldmix-install-runner PRIVATE foldmix_core)
# Preloaded into the install runner: a file system that cannot exchange names.
add_library(foldmix-no-exchange SHARED fault/no_exchange.cpp)
target_compile_options(foldmix-no-exchange PRIVATE -fno-sanitize=all)
target_link_libraries(foldmix-no-exchange PRIVATE ${CMAKE_DL_LIBS})
# A tool that lists the descriptors it was started with.
add_executable(foldmix-list-fds support/list_fds.cpp)
add_dependencies(foldmix_unit_tests foldmix-vendor-service foldmix-install-runner foldmix-no-exchange foldmix-list-fds
                 foldmix-plugin-installer-cli foldmix-sign-extension)

# The paths of this build go into one small object (support/build_paths.hpp),
# so the others stay the same in every checkout and come from the compiler cache.
target_sources(foldmix_unit_tests PRIVATE support/build_paths.cpp)
set_source_files_properties(support/build_paths.cpp PROPERTIES COMPILE_DEFINITIONS
  "FOLDMIX_STAND_INS_DIR=\"${CMAKE_BINARY_DIR}/${FOLDMIX_HELPERS_DESTINATION}\";FOLDMIX_VENDOR_SERVICE=\"$<TARGET_FILE:foldmix-vendor-service>\";FOLDMIX_INSTALL_RUNNER=\"$<TARGET_FILE:foldmix-install-runner>\";FOLDMIX_NO_EXCHANGE=\"$<TARGET_FILE:foldmix-no-exchange>\";FOLDMIX_LIST_FDS=\"$<TARGET_FILE:foldmix-list-fds>\";FOLDMIX_CLI_PROGRAM=\"$<TARGET_FILE:foldmix-plugin-installer-cli>\";FOLDMIX_SIGN_EXTENSION=\"$<TARGET_FILE:foldmix-sign-extension>\";FOLDMIX_FIXTURES_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/fixtures\";FOLDMIX_BUILD_DIR=\"${CMAKE_BINARY_DIR}\"")
