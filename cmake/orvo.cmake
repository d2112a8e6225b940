# Helpers shared by every folder's CMakeLists.txt.

set(ORVO_PYTHON /usr/bin/python3)

# orvo_add_gtest(<name> LABELS <label>... SOURCES <file>... LIBS <target>... [WIDGET])
# One test binary per call, linked with the shared test main; its cases are
# discovered at build time (offscreen, so widget tests need no display).
function(orvo_add_gtest name)
  cmake_parse_arguments(T "WIDGET" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE orvo_testmain GTest::gtest GTest::gmock ${T_LIBS})
  if(T_WIDGET)
    target_link_libraries(${name} PRIVATE orvo_testmain_widgets Qt6::Widgets)
  endif()
  set(labels ${T_LABELS})
  if(T_WIDGET)
    list(APPEND labels widget)
    target_compile_definitions(${name} PRIVATE ORVO_WIDGET_TEST=1)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE POST_BUILD
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # The discovery script flattens a list given as PROPERTIES, so a second
  # label would be lost: set the labels on the discovered cases afterwards.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
    "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# orvo_add_fuzz(<name> SOURCE <file> LIBS <target>... CORPUS <dir> LABELS <label> [OPTIONS <flag>...])
# With clang and ORVO_FUZZ a libFuzzer binary; otherwise a replay test that
# feeds every file of the corpus folder to the same entry point. OPTIONS are
# libFuzzer flags `orvo.sh fuzz` passes to this target (say -max_len=, as the
# fuzzer otherwise makes no input longer than its longest corpus file).
function(orvo_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS;LABELS;OPTIONS" ${ARGN})
  if(ORVO_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport)
    string(REPLACE ";" " " _options "${F_OPTIONS}")
    set_property(GLOBAL APPEND PROPERTY ORVO_FUZZ_TARGETS "${name}|${F_CORPUS}|${_options}")
  else()
    add_executable(${name}_replay ${F_SOURCE} ${PROJECT_SOURCE_DIR}/testsupport/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/testsupport)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS "${F_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# orvo_add_bench(<name> SOURCES <file>... LIBS <target>...)
function(orvo_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORVO_BENCH_TARGETS ${name})
endfunction()

# orvo_folder_tests(<prefix> <label> <library>)
# The tests of one app folder: tests/*.cpp make <prefix>_tests, tests/widget/*.cpp
# make <prefix>_widget_tests (with a QApplication), and every tests/*.cmake is
# included so a part can add its fuzz targets or peers beside its tests.
macro(orvo_folder_tests prefix label library)
  file(GLOB _plain CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  file(GLOB _widget CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/widget/*.cpp)
  foreach(_kind plain widget)
    if(_${_kind})
      if(_kind STREQUAL "plain")
        set(_t ${prefix}_tests)
        orvo_add_gtest(${_t} LABELS ${label} SOURCES ${_plain} LIBS ${library} Qt6::Test)
      else()
        set(_t ${prefix}_widget_tests)
        orvo_add_gtest(${_t} LABELS ${label} WIDGET SOURCES ${_widget} LIBS ${library} Qt6::Test)
      endif()
      target_compile_definitions(${_t} PRIVATE ORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORVO_PYTHON="${ORVO_PYTHON}"
                                         ORVO_TEST_ARTIFACTS="${CMAKE_BINARY_DIR}/test-artifacts")
    endif()
  endforeach()
  file(GLOB _extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cmake)
  foreach(_extra ${_extras})
    include(${_extra})
  endforeach()
endmacro()
