include(GNUInstallDirs)

# Sanitizer defaults (leak suppressions, halt on undefined behaviour) that
# every test program carries.
set(MYLO_TEST_SUPPORT "")
if(MYLO_SANITIZE)
  set(MYLO_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/mylo/testing/sanitizer_defaults.cpp)
endif()

# mylo_add_gtest(<program> <label>): registers a GoogleTest program with
# CTest as MYLO_TEST_SHARDS shards, so the start-up cost of a sanitizer
# process is paid a few times per program rather than once per test.
set(MYLO_TEST_SHARDS 4 CACHE STRING "CTest shards per test program")
function(mylo_add_gtest prog label)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testwd)
  math(EXPR last "${MYLO_TEST_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${prog}/${i} COMMAND ${prog} --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testwd)
    set_tests_properties(${prog}/${i} PROPERTIES LABELS ${label}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${MYLO_TEST_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# mylo_module(<name> DIR <dir> [PUBLIC libs...] [PRIVATE libs...])
#
# A shared library libmylo_<name>.so built from every .cpp in <dir> except the
# tests, with the alias mylo::<name>. The *_test.cpp files beside it form the
# test program <name>_test, registered with CTest.
function(mylo_module name)
  cmake_parse_arguments(M "" "DIR" "PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(${name} SHARED ${srcs})
  add_library(mylo::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME mylo_${name})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})
  # Installed libraries find each other beside themselves.
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} EXPORT myloTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  if(MYLO_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${M_DIR}/*_test.cpp)
    if(tests)
      add_executable(${name}_test ${tests} ${MYLO_TEST_SUPPORT})
      target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_LIBS} GTest::gtest GTest::gmock
                            GTest::gtest_main)
      target_compile_definitions(${name}_test PRIVATE
                                 MYLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      mylo_add_gtest(${name}_test ${name})
    endif()
  endif()
endfunction()

# mylo_bench(<name> <source> libs...): a Google Benchmark program.
function(mylo_bench name src)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# mylo_load_test(<name>): the test <name>_load_test, which loads
# libmylo_<name>.so with dlopen (without linking it) and checks that loading
# prints nothing, starts no thread and creates no file.
function(mylo_load_test name)
  if(NOT MYLO_TESTS)
    return()
  endif()
  add_executable(${name}_load_test ${PROJECT_SOURCE_DIR}/mylo/testing/module_load_test.cpp
                 ${MYLO_TEST_SUPPORT})
  target_link_libraries(${name}_load_test PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  target_compile_definitions(${name}_load_test PRIVATE MYLO_MODULE_LIB="$<TARGET_FILE:${name}>")
  add_dependencies(${name}_load_test ${name})
  mylo_add_gtest(${name}_load_test ${name})
endfunction()
