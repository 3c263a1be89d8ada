# kivo_add_layer(<name> ROOT <dir> [DIRS <subdir>...] [EXCLUDE <regex>...]
#                [DEPS <target>...] [PRIVATE_DEPS <target>...])
#
# One static library per layer. Sources are every *.cc / *.cpp / *.c below the
# given folders, except those in tests/, fuzz/ and bench/ folders, so adding a
# class is adding its files. Test files (tests/*_test.cc below the same folders)
# become one test program per layer, "<name>_tests", registered with CTest.
set(KIVO_WARNINGS -Wall -Wextra)

function(kivo_collect out)
  cmake_parse_arguments(C "" "" "DIRS;EXCLUDE;PATTERNS" ${ARGN})
  set(found)
  foreach(d IN LISTS C_DIRS)
    foreach(p IN LISTS C_PATTERNS)
      file(GLOB_RECURSE s CONFIGURE_DEPENDS "${d}/${p}")
      list(APPEND found ${s})
    endforeach()
  endforeach()
  foreach(e IN LISTS C_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "${e}")
  endforeach()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kivo_add_layer name)
  cmake_parse_arguments(L "" "" "DIRS;EXCLUDE;DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(NOT L_DIRS)
    set(L_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  kivo_collect(srcs DIRS ${L_DIRS} EXCLUDE "/(tests|fuzz|bench)/" ${L_EXCLUDE}
               PATTERNS "*.cc" "*.cpp" "*.c")
  if(NOT srcs)
    # A layer whose classes have not landed yet still links.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cc")
    file(WRITE "${stub}" "// ${name}: no sources yet\n")
    set(srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/audio_effect/music-dsp/include)
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${KIVO_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${KIVO_WARNINGS}>)
  target_compile_definitions(${name} PUBLIC KIVO_BUILDING_LIBRARY)
  if(L_DEPS)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()
  if(L_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${L_PRIVATE_DEPS})
  endif()

  if(KIVO_BUILD_TESTS)
    kivo_collect(tests DIRS ${L_DIRS} EXCLUDE ${L_EXCLUDE} PATTERNS "*_test.cc")
    list(FILTER tests INCLUDE REGEX "/tests/[^/]+_test\\.cc$")
    list(REMOVE_DUPLICATES tests)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_compile_options(${name}_tests PRIVATE ${KIVO_WARNINGS})
      target_link_libraries(${name}_tests PRIVATE ${name} ${L_TEST_DEPS}
                            GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        KIVO_TEST_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/test_data"
        # Committed fixtures are found from the source root: __FILE__ can be
        # relative to the compiler's folder (ccache's base_dir).
        KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/test_data")
      gtest_discover_tests(${name}_tests
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        DISCOVERY_MODE PRE_TEST
        # The label selects one layer's whole suite (ctest -L '^name$').
        PROPERTIES LABELS ${name}
                   ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
    endif()
  endif()
endfunction()
