# Installs the built tree into a fresh prefix, checks that no private or
# test header is installed, then builds and runs a small program against it
# twice: through find_package(mylo), and compiled and linked by hand with
# -lmylo_omnivel alone (plus OpenCV core, which the program calls itself).
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DCXX=...
#         -DGENERATOR=... -DLIBDIR=... -DINCLUDEDIR=... -DCV_INCLUDES=<dir>|...
#         -DCV_CORE=<library file> [-DSAN_FLAGS=...] -P package_test.cmake
foreach(var BUILD_DIR SOURCE_DIR PREFIX CXX GENERATOR LIBDIR INCLUDEDIR CV_INCLUDES CV_CORE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_test: ${var} not set")
  endif()
endforeach()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "package_test: ${what} failed (${rc})\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX})
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

foreach(header mylo/omnivel.hpp mylo/utils/tramble/config/cfg.hpp mylo/utils/brindle/rgbd.hpp
               mylo/utils/tramble/arrays/mat_helpers.hpp)
  if(NOT EXISTS ${PREFIX}/${INCLUDEDIR}/${header})
    message(FATAL_ERROR "package_test: ${header} not installed")
  endif()
endforeach()
file(GLOB_RECURSE private_headers RELATIVE ${PREFIX}/${INCLUDEDIR} ${PREFIX}/${INCLUDEDIR}/*)
list(FILTER private_headers INCLUDE REGEX "(^|/)internal/|test[^/]*$|^mylo/testing/")
if(private_headers)
  message(FATAL_ERROR "package_test: private or test headers installed: ${private_headers}")
endif()

# The libraries tramble opens on first use sit beside it.
file(GLOB tramble_lib ${PREFIX}/lib*/libmylo_tramble.so)
if(NOT tramble_lib)
  message(FATAL_ERROR "package_test: libmylo_tramble.so not installed")
endif()
get_filename_component(lib_dir ${tramble_lib} DIRECTORY)
foreach(lib libmylo_tramble_gui.so libmylo_tramble_codecs.so)
  if(NOT EXISTS ${lib_dir}/${lib})
    message(FATAL_ERROR "package_test: ${lib} not installed beside libmylo_tramble.so")
  endif()
endforeach()
file(GLOB_RECURSE private_headers ${PREFIX}/include/*/internal/*.hpp)
if(private_headers)
  message(FATAL_ERROR "package_test: private headers installed: ${private_headers}")
endif()

set(down_build ${PREFIX}/downstream-build)
run_step("configure downstream" ${CMAKE_COMMAND}
  -S ${SOURCE_DIR}/mylo/testing/downstream -B ${down_build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_CXX_FLAGS=${SAN_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SAN_FLAGS}")
run_step("build downstream" ${CMAKE_COMMAND} --build ${down_build})
run_step("run downstream" ${down_build}/downstream)
if(NOT step_output STREQUAL "downstream: mylo ok\n")
  message(FATAL_ERROR "package_test: unexpected output: '${step_output}'")
endif()
message(STATUS "package_test: ${step_output}")

# The plain link: g++ main.cpp -L<prefix>/lib -lmylo_omnivel.
separate_arguments(san UNIX_COMMAND "${SAN_FLAGS}")
string(REPLACE "|" ";" cv_includes "${CV_INCLUDES}")
set(cv_flags "")
foreach(dir ${cv_includes})
  list(APPEND cv_flags -isystem ${dir})
endforeach()
set(plain ${PREFIX}/downstream-plain)
run_step("plain-link build" ${CXX} -std=c++20 ${san} -I${PREFIX}/${INCLUDEDIR} ${cv_flags}
  ${SOURCE_DIR}/mylo/testing/downstream/main.cpp -o ${plain}
  -L${PREFIX}/${LIBDIR} -lmylo_omnivel -Wl,-rpath,${PREFIX}/${LIBDIR} ${CV_CORE})
run_step("plain-link run" ${plain})
if(NOT step_output STREQUAL "downstream: mylo ok\n")
  message(FATAL_ERROR "package_test: plain link: unexpected output: '${step_output}'")
endif()
message(STATUS "package_test (plain link): ${step_output}")
