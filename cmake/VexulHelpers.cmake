# vexul_library(<folder> [DEPS targets...] [SOURCES files...] [EXCLUDE names...])
#   The library vexul_<folder> from every .cpp directly in the calling folder, but the file names
#   given in EXCLUDE (those belong to another library of the same folder).
function(vexul_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(name IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  if(NOT sources AND NOT ARG_SOURCES)
    return()  # a folder whose first source has not landed yet
  endif()
  add_library(vexul_${folder} STATIC ${sources} ${ARG_SOURCES})
  target_link_libraries(vexul_${folder} PUBLIC vexul_build_flags ${ARG_DEPS})
endfunction()

# vexul_tests(<folder> [DEPS targets...])
#   The GoogleTest binary test_<folder> from every .cpp in the calling folder, registered with
#   CTest under the label <folder>.
function(vexul_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources AND NOT ARG_SOURCES)
    return()  # a folder whose first test has not landed yet
  endif()
  add_executable(test_${folder} ${sources} ${ARG_SOURCES})
  target_include_directories(test_${folder} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(unity ${VEXUL_UNITY_BUILD})
  if(folder IN_LIST VEXUL_FILE_BY_FILE_TESTS)
    set(unity OFF)
  endif()
  set_target_properties(test_${folder} PROPERTIES UNITY_BUILD ${unity} UNITY_BUILD_BATCH_SIZE 8)
  target_link_libraries(test_${folder} PRIVATE vexul_build_flags GTest::gtest_main GTest::gmock ${ARG_DEPS})
  target_compile_definitions(test_${folder} PRIVATE
    VEXUL_BINARY_DIR="${PROJECT_BINARY_DIR}" VEXUL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(test_${folder} PROPERTIES LABELS ${folder} DISCOVERY_TIMEOUT 120)
endfunction()
