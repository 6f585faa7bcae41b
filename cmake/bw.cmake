# bw_library(NAME SOURCES ... DEPS ...): one static library per folder.
function(bw_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# bw_test(NAME SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(bw_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Where tests find committed fixtures and built programs.
  target_compile_definitions(${name} PRIVATE BW_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "BW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
