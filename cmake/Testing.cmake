# tarvik_add_test_folder(<prefix> LIBS <targets...>): every <name>_test.cpp of the calling folder becomes one GoogleTest
# executable <prefix>_<name>, linked with the given libraries (targets defined before: an unknown one
# stops the configure step) and registered with ctest.
# Every test links the shared support in tests/support (see tests/CMakeLists.txt), and may include
# any header by its path from the repository root ("dsp/filters/Dsp.h"); the libraries themselves
# see only their own folders and those of the libraries they link, never the root.
# Files named <name>_threads_test.cpp start threads: they carry the ctest label "threads",
# which the ThreadSanitizer build runs.
function(tarvik_add_test_folder prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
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
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Every test gets a per-user data folder of its own, never the user's.
    set_tests_properties(${target} PROPERTIES TIMEOUT 900
      ENVIRONMENT "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${target}.data")
    if(name MATCHES "_threads_test$")
      set_tests_properties(${target} PROPERTIES LABELS threads)
    endif()
  endforeach()
endfunction()
