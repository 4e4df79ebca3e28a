# zarvel_add_tests(NAME LABEL label SOURCES ... [LIBS ...])
# One GoogleTest program per subsystem; each test case runs in its own
# process, so tests that touch process-wide state cannot disturb each other.
function(zarvel_add_tests name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "ZARVEL_BUILD_DIR=${PROJECT_BINARY_DIR};ZARVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zarvel_engine_output(target "ZarvP3.dll")
# Puts a shared library under its exact file name in the engines folder.
function(zarvel_engine_output target filename)
  get_filename_component(stem ${filename} NAME_WE)
  get_filename_component(ext ${filename} EXT)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${stem} SUFFIX ${ext}
    LIBRARY_OUTPUT_DIRECTORY ${ZARVEL_ENGINE_OUTPUT_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${ZARVEL_ENGINE_INSTALL_DIR})
endfunction()
