# quorvel_module(NAME [DEPS lib...])
# One static library per source folder; sources are every .cpp in it, so
# adding a file needs no edit here.
function(quorvel_module name)
  cmake_parse_arguments(Q "" "" "DEPS;EXCLUDE;DIRS" ${ARGN})
  set(globs "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  foreach(d IN LISTS Q_DIRS)
    list(APPEND globs "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  foreach(x IN LISTS Q_EXCLUDE)
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${x}")
  endforeach()
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(quorvel_${name} STATIC ${srcs})
  target_include_directories(quorvel_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(quorvel_${name} PUBLIC ${Q_DEPS} Threads::Threads)
endfunction()

# quorvel_test(NAME [DEPS lib...] [LABELS label...] [PROPERTIES prop value...])
# One GoogleTest executable per tests/<module> folder, from every *_test.cpp in it.
# PROPERTIES are set on every test of it (RESOURCE_LOCK, for instance).
function(quorvel_test name)
  cmake_parse_arguments(Q "" "" "DEPS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${Q_DEPS} quorvel_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  quorvel_discover_tests(${name}_tests PROPERTIES LABELS "${name};${Q_LABELS}" ${Q_PROPERTIES})
endfunction()

# quorvel_discover_tests(TARGET [PROPERTIES prop value...])
# Every GoogleTest case of TARGET as a ctest test. A case that calls
# GTEST_SKIP (a tool or service missing here) shows as skipped, not passed.
function(quorvel_discover_tests target)
  cmake_parse_arguments(Q "" "" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${Q_PROPERTIES})
endfunction()
