# Shared build helpers for every component.

include_guard(GLOBAL)

set(TIRN_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(TIRN_ROOT ${TIRN_ROOT} ABSOLUTE)

# Warning flags for the suite's own targets.
function(tirn_warnings target)
  if(MSVC)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                                           -Wno-missing-field-initializers)
  if(TIRN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GoogleTest: the system's package natively; built from Debian's sources for
# the Windows cross build (the host's libraries cannot be linked there).
macro(tirn_setup_test_framework)
  if(WIN32)
    if(NOT TARGET GTest::gtest_main)
      set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
      # googletest's own build defines the GTest:: aliases.
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()

# Header-only libraries shared with the cross build: the toolchain file points
# the cross compiler at a folder of links to just these headers, never at the
# host's /usr/include.
add_library(tirn_headeronly INTERFACE)
if(WIN32)
  target_include_directories(tirn_headeronly SYSTEM INTERFACE ${TIRN_CROSS_HEADERS})
  target_compile_definitions(tirn_headeronly INTERFACE ASIO_STANDALONE _WIN32_WINNT=0x0A00
                                                      WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  target_link_libraries(tirn_headeronly INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_compile_definitions(tirn_headeronly INTERFACE ASIO_STANDALONE)
  target_link_libraries(tirn_headeronly INTERFACE Threads::Threads)
endif()

# tirn_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [TIMEOUT <seconds>] [ENVIRONMENT <K=V...>] [X11])
# One GoogleTest executable registered as one CTest test; its main (or a main
# of its own that calls tirn::testing::runAllTests) fails a run in which no
# test ran, so a filter naming a renamed test fails. In the cross build
# CTest runs it through the Wine wrapper (the toolchain's emulator) and the
# test gets the label "wine". X11: the test needs a display of its own with
# a window manager and a compositor; it runs under tests/tools/with-xvfb.sh
# and gets the label "x11".
function(tirn_add_test)
  cmake_parse_arguments(T "X11" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tirn_gtest_main GTest::gmock)
  tirn_warnings(${T_NAME})
  set(labels ${T_LABELS})
  if(T_X11)
    add_test(NAME ${T_NAME} COMMAND ${TIRN_ROOT}/tests/tools/with-xvfb.sh --wm --compositor --
                                    $<TARGET_FILE:${T_NAME}>)
    list(APPEND labels x11)
    list(APPEND T_ENVIRONMENT NO_AT_BRIDGE=1)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(WIN32)
    list(APPEND labels wine)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# tirn_python_test_groups(<out-var> <script> [WITH <labels...>] [WITHOUT <labels...>])
# The test groups (unittest classes) a Python suite defines, as the suite
# itself lists them (tests/e2e/suite_runner.py, `--list-groups`), so that a
# new group is run without being named here too. WITH keeps the groups that
# carry every label given, WITHOUT those that carry none of them (labels are
# a group's `ctest_labels`). CMake
# configures again when a suite in the script's folder changes.
function(tirn_python_test_groups out script)
  cmake_parse_arguments(G "" "" "WITH;WITHOUT" ${ARGN})
  execute_process(COMMAND /usr/bin/python3 ${script} --list-groups
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR listing STREQUAL "")
    message(FATAL_ERROR "${script} --list-groups listed no test group (${status}): ${errors}")
  endif()
  get_filename_component(folder ${script} DIRECTORY)
  file(GLOB suites ${folder}/*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${suites})
  string(STRIP "${listing}" listing)
  string(REPLACE "\n" ";" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" words "${line}")
    list(POP_FRONT words name)
    set(keep TRUE)
    foreach(label IN LISTS G_WITH)
      if(NOT label IN_LIST words)
        set(keep FALSE)
      endif()
    endforeach()
    foreach(label IN LISTS G_WITHOUT)
      if(label IN_LIST words)
        set(keep FALSE)
      endif()
    endforeach()
    if(keep)
      list(APPEND names ${name})
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${script} has no test group for WITH '${G_WITH}' WITHOUT '${G_WITHOUT}'")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
