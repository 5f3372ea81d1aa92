# Shared build rules. Targets link by name, so the order folders are added in does not matter.

function(vandrel_add_tree)
  foreach(top IN LISTS ARGN)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${top})
      continue()
    endif()
    file(GLOB_RECURSE lists RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${top}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/${top}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(l IN LISTS lists)
      get_filename_component(dir ${l} DIRECTORY)
      add_subdirectory(${dir})
    endforeach()
  endforeach()
endfunction()

# vandrel_library(NAME SOURCES a.cpp ... DEPS lib ...)
function(vandrel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  # the program replaces printf; GCC must not turn constant printf calls into puts
  target_compile_options(${name} PRIVATE -fno-builtin-printf)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# Paths a test may need, handed over as environment variables.
set(VANDREL_TEST_ENV
    "VANDREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "VANDREL_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "VANDREL_BIN=${CMAKE_BINARY_DIR}/bin/vandrel"
    "VANDREL_PEERS_DIR=${PROJECT_SOURCE_DIR}/tests/peers"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# vandrel_test(NAME SOURCES t.cpp ... DEPS lib ... [LABELS l] [TIMEOUT s] [NEEDS target ...])
# A GoogleTest binary; each test case becomes a ctest test.
function(vandrel_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS;NEEDS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(A_NEEDS)
    add_dependencies(${name} ${A_NEEDS})
  endif()
  # The environment goes through env(1) as the launcher: a list in the ENVIRONMENT property does not
  # survive test discovery.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${VANDREL_TEST_ENV}")
  set(props TIMEOUT ${A_TIMEOUT})
  # test discovery keeps one value per property: one label per test, and tsan wins
  if("tsan" IN_LIST A_LABELS)
    list(APPEND props LABELS tsan)
  elseif(A_LABELS)
    list(GET A_LABELS 0 label)
    list(APPEND props LABELS ${label})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    PROPERTIES ${props})
endfunction()

# vandrel_fuzz_target(NAME SOURCES a.cpp ... DEPS lib ...)
# With VANDREL_FUZZ (clang) a libFuzzer binary. In every other build the same sources are linked with
# the corpus replay and run by ctest over fuzz/corpus/NAME, so a kept input fails the test suite.
function(vandrel_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(VANDREL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(STATUS "${name}: libFuzzer targets need clang, skipped")
      return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  else()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE vandrel_fuzz_replay)
    add_test(NAME ${name}.corpus
             COMMAND /usr/bin/env ${VANDREL_TEST_ENV} $<TARGET_FILE:${name}> ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(${name}.corpus PROPERTIES LABELS unit TIMEOUT 300)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
endfunction()
