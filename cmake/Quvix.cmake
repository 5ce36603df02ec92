# Helpers shared by every folder.
#
# qv_library(NAME [DEPS lib...])
#   One static library of every *.cpp in the calling folder except the *_test.cpp files,
#   and, when there are any, one test binary of those tests registered with CTest.
# qv_executable(NAME SOURCES src... [DEPS lib...])
#   A program of ours: it carries the version resource of the project.

set(QV_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")

function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests AND NOT QV_FUZZ)
    # Tests run on the machine of kit/os/testing as well; the programs never link it.
    qv_executable(${name}_test SOURCES ${tests} DEPS ${name} kit_os_testing GTest::gtest_main
                  GTest::gmock)
    gtest_discover_tests(${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      # Parameterised cases are named by index or by their own name, never by the bytes of their
      # parameter (pointers included), so a case keeps its name from one build to the next.
      NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

function(qv_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qv_version_resource)
endfunction()

math(EXPR QV_VERSION_MS "(${PROJECT_VERSION_MAJOR} << 16) | ${PROJECT_VERSION_MINOR}")
math(EXPR QV_VERSION_LS "(${PROJECT_VERSION_PATCH} << 16) | ${PROJECT_VERSION_TWEAK}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp.in
               ${CMAKE_BINARY_DIR}/generated/version_resource.cpp @ONLY)
add_library(qv_version_resource OBJECT ${CMAKE_BINARY_DIR}/generated/version_resource.cpp)
