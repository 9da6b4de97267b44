# glanth_folder([library...])
#
# Makes the calling folder one static library, named after its path: daemon/log is daemon_log. It holds
# every source of the folder but main.cpp and links the given libraries, so that an include against the
# layout's direction fails to link. The sources in tests/unit/<folder> become its test program.
function(glanth_folder)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name ${folder})

  file(GLOB sources CONFIGURE_DEPENDS *.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})

  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/${folder}/*.cpp)
  if(GLANTH_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} test_support)
    add_test(NAME ${folder} COMMAND ${name}_test --gtest_brief=1)
    set_tests_properties(${folder} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# glanth_program(name [library...])
#
# Builds the calling folder's main.cpp as bin/<name>, and installs it.
function(glanth_program name)
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  install(TARGETS ${name})
endfunction()
