# cmake --install: the shared libraries (installed by mylo_module), the
# public headers under include/ with their paths (#include
# "mylo/utils/tramble/config/cfg.hpp"; private ones in internal/ folders are
# left out), and the package configuration for find_package(mylo) with the targets
# mylo::<library>.
include(CMakePackageConfigHelpers)

# Private headers (internal/ folders) and test headers (*_tests.hpp,
# tk_test_util.hpp, mylo/testing) stay in the tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/mylo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp"
        PATTERN "*test*.hpp" EXCLUDE
        PATTERN "internal" EXCLUDE
        PATTERN "testing" EXCLUDE)

set(MYLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mylo)
install(EXPORT myloTargets NAMESPACE mylo:: DESTINATION ${MYLO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mylo-config.cmake.in
  ${PROJECT_BINARY_DIR}/mylo-config.cmake INSTALL_DESTINATION ${MYLO_CMAKE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/mylo-config.cmake DESTINATION ${MYLO_CMAKE_DIR})

# The package test: install into a fresh prefix inside the build tree, then
# build and run a small outside project against it. In the sanitizer build
# the outside program is compiled and linked with the same sanitizers.
if(MYLO_TESTS)
  set(san_flags "")
  if(MYLO_SANITIZE)
    list(JOIN MYLO_SANITIZE_FLAGS " " san_flags)
  endif()
  # The plain-link case compiles with OpenCV's headers and links the OpenCV
  # core library that the program's own (inline) code calls.
  add_test(NAME package_test
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DPREFIX=${PROJECT_BINARY_DIR}/package_test -DCXX=${CMAKE_CXX_COMPILER}
            -DGENERATOR=${CMAKE_GENERATOR} -DSAN_FLAGS=${san_flags}
            -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
            "-DCV_INCLUDES=$<JOIN:$<TARGET_PROPERTY:opencv_core,INTERFACE_INCLUDE_DIRECTORIES>,|>"
            -DCV_CORE=$<TARGET_FILE:opencv_core>
            -P ${PROJECT_SOURCE_DIR}/cmake/package_test.cmake)
  set_tests_properties(package_test PROPERTIES LABELS package)
endif()
