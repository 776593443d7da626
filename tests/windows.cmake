# The Windows suite: the tests of the shared rules and of the Windows parts,
# run through CTest (under Wine when cross-compiled). libvterm has no
# Windows build, so the end-to-end tests of the Windows program run on the
# POSIX side (e2e/wine_test.cpp). tests/CMakeLists.txt includes this file
# when building for Windows.
set(K3_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests with")
if(EXISTS ${K3_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${K3_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

if(MSVC)
  set(K3_TEST_WARNINGS /W4)
else()
  set(K3_TEST_WARNINGS -Wall -Wextra -Wpedantic)
endif()

# source: the test's path below tests/ without .cpp (the target takes the
# file's name); LINK: what it links; FILTER: the tests of it that concern
# Windows (all when not given). A listed source that is missing stops the
# configure.
function(k3_windows_test source)
  cmake_parse_arguments(ARG "" "FILTER" "LINK" ${ARGN})
  get_filename_component(name ${source} NAME)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source}.cpp)
    message(FATAL_ERROR "test source tests/${source}.cpp is missing")
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${source}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${K3_TEST_WARNINGS})
  # Listed when CTest runs, so building needs no Wine.
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER ${ARG_FILTER})
endfunction()

k3_windows_test(editor/save_rules_test LINK k3saves)
k3_windows_test(console/writer_test LINK k3console)
k3_windows_test(console/key_records_test LINK k3console)
k3_windows_test(console/keys_test LINK k3console)
k3_windows_test(editor/saves_windows_test LINK k3saves)
k3_windows_test(console/windows/windows_console_test LINK k3console)

# The whole editor with the calls that write the console and the saved game,
# and the search that lists the saves, wrapped at link time, so that a test
# can make one fail. Calls go through the import table: its symbols are the
# ones wrapped, with the stdcall decoration on 32-bit Windows.
k3_windows_test(console/windows/failing_calls_windows_test LINK k3saves k3console)
target_sources(failing_calls_windows_test PRIVATE ${PROJECT_SOURCE_DIR}/editor/flow.cpp)
foreach(call WriteFile@20 FlushFileBuffers@4 CloseHandle@4 WriteConsoleOutputA@20
             ScrollConsoleScreenBufferA@20 SetConsoleCursorPosition@8 GetConsoleScreenBufferInfo@8
             FillConsoleOutputCharacterA@20 FillConsoleOutputAttribute@20 GetACP@0
             WideCharToMultiByte@32 FindFirstFileW@8)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(REGEX REPLACE "@.*" "" call ${call})
    target_link_options(failing_calls_windows_test PRIVATE -Wl,--wrap=__imp_${call})
  else()
    # The linker takes the name without the C prefix.
    target_link_options(failing_calls_windows_test PRIVATE -Wl,--wrap=_imp__${call})
  endif()
endforeach()
