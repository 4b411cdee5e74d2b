# Adds every child folder of the current source folder that has a CMakeLists.txt, so that a new
# component or test folder needs no edit of its parent.
function(orvane_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# One GoogleTest executable per test folder, made of every *.cpp in it (less the files named
# after EXCLUDE: helpers that another test program shares, compiled once in a library of their
# own), with the main of tests/support/TestMain.cpp, which decides what a skipped test means (a
# failure in CI). The files are compiled in batches (cmake/TestBatches.cmake).
function(orvane_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  orvane_test_batches(${name} "${sources}" sources)
  add_executable(${name} ${sources})
  # The checkout's, the build's and the programs' paths come from test_build_paths
  # (tests/support/BuildPaths.h), not from compile definitions.
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} test_main test_build_paths GTest::gtest
                        GTest::gmock)
  # One CTest test per executable: a suite shares its costly fixtures (servers, VMs).
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
endfunction()
