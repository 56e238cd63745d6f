# tacitune_test(NAME SOURCES src... [LIBS lib...] [TIMEOUT seconds])
#
# A GoogleTest executable linked with every layer and the test doubles.
# Every discovered test gets a timeout, so a hang fails in seconds.
function(tacitune_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tacitune_test_support tacitune_server GTest::gtest GTest::gmock GTest::gtest_main
                                        ${T_LIBS})
  # Names without the parameters' printed bytes: each parameterised suite
  # names its cases, and raw bytes (pointers among them) only pad the lines.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES NO_PRETTY_TYPES
                       PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# Every *_test.cpp of the calling directory becomes a test executable named
# after the file. A directory that needs more (libraries, definitions,
# timeouts) adds it after this call, by target name.
function(tacitune_tests_in_directory)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    tacitune_test(${name} SOURCES ${source})
  endforeach()
endfunction()
