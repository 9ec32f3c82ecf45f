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

# mylo_hide_symbols(<target>): the target's code is compiled with hidden
# symbols (-fvisibility=hidden -fvisibility-inlines-hidden). A library exports
# what its headers mark with MYLO_API (mylo/utils/tramble/values/export.hpp)
# and nothing else: no helper of its own and no std, cv or fmt template
# instantiation. Test, benchmark and fuzz programs keep the default.
function(mylo_hide_symbols target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # What the compiler cannot hide (std template code keeps the default
    # visibility of namespace std) the linker does: see cmake/exports.map.
    set(map ${PROJECT_SOURCE_DIR}/cmake/exports.map)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# mylo_group(<module> <group> DIR <dir> [PUBLIC libs...] [PRIVATE libs...])
#
# One concept group of a large module: an object library <module>_<group>
# built from every .cpp in <dir> except the tests, with its own link line.
# mylo_module(<module> GROUPS ...) combines the groups into the module's one
# shared library. The *_test.cpp files of the group form the test program
# <module>_<group>_test.
function(mylo_group module group)
  cmake_parse_arguments(G "" "DIR" "PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  set(target ${module}_${group})
  file(GLOB srcs CONFIGURE_DEPENDS ${G_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(${target} OBJECT ${srcs})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  mylo_hide_symbols(${target})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_compile_definitions(${target} PRIVATE MYLO_BUILDING_LIBRARY)
  target_link_libraries(${target} PUBLIC ${G_PUBLIC} PRIVATE ${G_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY MYLO_GROUPS_${module} ${group})
  set_property(GLOBAL PROPERTY MYLO_GROUP_DIR_${target} ${G_DIR})
  # Tests of a group may use the group's whole link line.
  set_property(GLOBAL PROPERTY MYLO_GROUP_LIBS_${target} ${G_PUBLIC} ${G_PRIVATE} ${G_TEST_LIBS})
endfunction()

# mylo_module(<name> DIR <dir> | GROUPS <group>... [PUBLIC libs...] [PRIVATE libs...]
#             [NEEDED mylo libs...])
#
# A shared library libmylo_<name>.so built from every .cpp in <dir> except the
# tests (or from the object libraries of its groups), with the alias
# mylo::<name>. The *_test.cpp files beside the sources form the test program
# <name>_test (one per group), registered with CTest.
#
# NEEDED (for a facade whose own code calls none of the libraries it
# gathers): the listed mylo libraries are recorded as needed by the library
# although it uses none of their symbols, and `-l mylo_<name>` alone links a
# program that uses theirs. The linker does not resolve a program's symbols
# from the libraries another library needs, so the installed
# libmylo_<name>.so is a small GNU ld script naming the library itself
# (libmylo_<name>.so.0, its file at run time) and the listed libraries.
# List the libraries that depend on others first (brindle before tramble).
function(mylo_module name)
  cmake_parse_arguments(M "" "DIR" "PUBLIC;PRIVATE;TEST_LIBS;GROUPS;NEEDED" ${ARGN})
  set(srcs "")
  if(M_DIR)
    file(GLOB srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  endif()
  add_library(${name} SHARED ${srcs})
  add_library(mylo::${name} ALIAS ${name})
  mylo_hide_symbols(${name})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME mylo_${name})
  target_compile_definitions(${name} PRIVATE MYLO_BUILDING_LIBRARY)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})
  foreach(group ${M_GROUPS})
    target_link_libraries(${name} PRIVATE ${name}_${group})
  endforeach()
  # Installed libraries find each other beside themselves.
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(NOT M_NEEDED)
    install(TARGETS ${name} EXPORT myloTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    # --as-needed would drop libraries the library's own code does not call.
    target_link_libraries(${name} PRIVATE "-Wl,--push-state,--no-as-needed" ${M_NEEDED} "-Wl,--pop-state")
    set_target_properties(${name} PROPERTIES SOVERSION 0)
    set(inputs "")
    foreach(lib ${M_NEEDED})
      string(APPEND inputs " libmylo_${lib}.so")
    endforeach()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/libmylo_${name}.so.ld)
    file(WRITE ${script}
      "/* GNU ld script: -lmylo_${name} links the library and those it gathers. */\n"
      "INPUT(libmylo_${name}.so.0 AS_NEEDED(${inputs} ))\n")
    install(TARGETS ${name} EXPORT myloTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${script} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME libmylo_${name}.so)
  endif()

  if(MYLO_TESTS)
    if(M_DIR)
      file(GLOB tests CONFIGURE_DEPENDS ${M_DIR}/*_test.cpp)
      if(tests)
        mylo_test_program(${name}_test ${name} "${tests}" ${M_PRIVATE} ${M_TEST_LIBS})
      endif()
    endif()
    foreach(group ${M_GROUPS})
      get_property(dir GLOBAL PROPERTY MYLO_GROUP_DIR_${name}_${group})
      get_property(libs GLOBAL PROPERTY MYLO_GROUP_LIBS_${name}_${group})
      list(FILTER libs EXCLUDE REGEX "^${name}_")
      file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
      if(tests)
        mylo_test_program(${name}_${group}_test ${name} "${tests}" ${libs} ${M_TEST_LIBS})
      endif()
    endforeach()
  endif()
endfunction()

# mylo_internal_library(<module> <name> <source> libs...)
#
# A library the module <module> opens with dlopen on first use, so that a
# program pays for what it links (libs) only when it needs it: built as
# libmylo_<module>_<name>.so whenever the module is, and installed beside it,
# where the module looks for it. Not a deliverable of its own: no alias, no
# export, no installed header; only its entry point is visible.
function(mylo_internal_library module name src)
  set(target ${module}_${name})
  add_library(${target} SHARED ${src})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME mylo_${module}_${name} INSTALL_RPATH "$ORIGIN"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE MYLO_BUILDING_LIBRARY)
  target_link_libraries(${target} PRIVATE ${ARGN})
  add_dependencies(${module} ${target})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# mylo_test_program(<program> <label> <sources> libs...): a GoogleTest program
# linked against the library <label>.
function(mylo_test_program prog label tests)
  add_executable(${prog} ${tests} ${MYLO_TEST_SUPPORT})
  target_link_libraries(${prog} PRIVATE ${label} ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${prog} PRIVATE MYLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  mylo_add_gtest(${prog} ${label})
endfunction()

# mylo_bench(<name> <source> libs...): a Google Benchmark program.
function(mylo_bench name src)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# mylo_load_test(<name>): the test <name>_load_test, which loads
# libmylo_<name>.so with dlopen (without linking it) and checks that loading
# prints nothing, starts no thread, creates no file and maps no window
# toolkit or video framework.
function(mylo_load_test name)
  if(NOT MYLO_TESTS)
    return()
  endif()
  add_executable(${name}_load_test ${PROJECT_SOURCE_DIR}/mylo/testing/module_load_test.cpp
                 ${MYLO_TEST_SUPPORT})
  target_link_libraries(${name}_load_test PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  target_include_directories(${name}_load_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name}_load_test PRIVATE MYLO_MODULE_LIB="$<TARGET_FILE:${name}>")
  add_dependencies(${name}_load_test ${name})
  mylo_add_gtest(${name}_load_test ${name})
endfunction()
