# tarvik_add_test_folder(<prefix> LIBS <targets...> [SHARDS <name> <count> ...]): every <name>_test.cpp of the
# calling folder becomes one GoogleTest executable <prefix>_<name>, linked with the given libraries (targets
# defined before: an unknown one stops the configure step) and registered with ctest. A long one named in
# SHARDS is registered as <count> tests <prefix>_<name>_<i>, each running its share of the cases (GoogleTest's
# sharding), so that ctest runs them side by side; set its properties with tarvik_test_names.
# Every test links the shared support in tests/support (see tests/CMakeLists.txt), and may include
# any header by its path from the repository root ("dsp/filters/Dsp.h"); the libraries themselves
# see only their own folders and those of the libraries they link, never the root.
# Files named <name>_threads_test.cpp start threads: they carry the ctest label "threads",
# which the ThreadSanitizer build runs.
function(tarvik_add_test_folder prefix)
  cmake_parse_arguments(T "" "" "LIBS;SHARDS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  tarvik_require_targets("the tests in ${CMAKE_CURRENT_SOURCE_DIR}" ${T_LIBS})
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src} ${helpers})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${T_LIBS} tarvik_test_signals GTest::gtest GTest::gtest_main GTest::gmock
      PkgConfig::SNDFILE nlohmann_json::nlohmann_json Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      TARVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TARVIK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      TARVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(shards 1)
    list(FIND T_SHARDS ${name} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET T_SHARDS ${at} shards)
    endif()
    set_property(GLOBAL PROPERTY TARVIK_SHARDS_${target} ${shards})
    tarvik_test_names(names ${target})
    set(index 0)
    foreach(test ${names})
      add_test(NAME ${test} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      # Every test gets a per-user data folder of its own, never the user's.
      set(environment "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${test}.data")
      if(shards GREATER 1)
        list(APPEND environment GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
      endif()
      set_tests_properties(${test} PROPERTIES TIMEOUT 900 ENVIRONMENT "${environment}")
      if(name MATCHES "_threads_test$")
        set_tests_properties(${test} PROPERTIES LABELS threads)
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
endfunction()

# tarvik_test_names(<var> <target>): the ctest names of a test executable made by tarvik_add_test_folder (its
# shards, when it has them).
function(tarvik_test_names var target)
  get_property(shards GLOBAL PROPERTY TARVIK_SHARDS_${target})
  if(NOT shards OR shards EQUAL 1)
    set(${var} ${target} PARENT_SCOPE)
    return()
  endif()
  math(EXPR last "${shards} - 1")
  set(names)
  foreach(i RANGE ${last})
    list(APPEND names ${target}_${i})
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()
