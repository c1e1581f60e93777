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
  vexul_unity_batches(vexul_${folder})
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
  vexul_unity_batches(test_${folder})
  target_link_libraries(test_${folder} PRIVATE vexul_build_flags GTest::gtest_main GTest::gmock ${ARG_DEPS})
  target_compile_definitions(test_${folder} PRIVATE
    VEXUL_BINARY_DIR="${PROJECT_BINARY_DIR}" VEXUL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(test_${folder} PROPERTIES LABELS ${folder} DISCOVERY_TIMEOUT 120)
endfunction()

# vexul_unity_batches(<target>)
#   Compiles a target's files in batches (VEXUL_UNITY_BUILD, VEXUL_UNITY_BATCH_SIZE).
function(vexul_unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VEXUL_UNITY_BUILD}
    UNITY_BUILD_BATCH_SIZE ${VEXUL_UNITY_BATCH_SIZE})
endfunction()

# vexul_mark_folder_targets(<folder> <dir>)
#   Records <folder> on every library defined in <dir> and its subdirectories.
function(vexul_mark_folder_targets folder dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "LIBRARY$")
      set_property(TARGET ${target} PROPERTY VEXUL_FOLDER ${folder})
      set_property(GLOBAL APPEND PROPERTY VEXUL_FOLDER_TARGETS ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vexul_mark_folder_targets(${folder} ${child})
  endforeach()
endfunction()

# vexul_check_layers()
#   Fails the configuration when a library of one src/ folder links a library of a folder listed
#   after it in docs/layers.txt (VEXUL_SOURCE_FOLDERS).
function(vexul_check_layers)
  get_property(targets GLOBAL PROPERTY VEXUL_FOLDER_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} VEXUL_FOLDER)
    list(FIND VEXUL_SOURCE_FOLDERS ${folder} own)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(other ${link} VEXUL_FOLDER)
      if(other)
        list(FIND VEXUL_SOURCE_FOLDERS ${other} theirs)
        if(theirs GREATER own)
          message(FATAL_ERROR "${target} (src/${folder}) links ${link} (src/${other}), a layer above it: see docs/layers.txt")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# vexul_precompiled_headers()
#   Gives every first-party C++ target of the tree one of two shared precompiled headers: the
#   JSON library and the standard headers nearly every file includes, and for the test binaries
#   GoogleTest and GoogleMock besides: parsing them is a second or more of every file's few.
#   GCC only: clang refuses a precompiled header made with options that differ from the file's
#   (the sanitizer and fuzz builds), where GCC quietly reads the headers themselves instead
#   (-Winvalid-pch says so). -DVEXUL_PRECOMPILED_HEADERS=OFF compiles without them.
function(vexul_precompiled_headers)
  if(NOT VEXUL_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(common <nlohmann/json.hpp> <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept>
    <string> <string_view> <unordered_map> <utility> <variant> <vector>)
  set(anchor ${PROJECT_BINARY_DIR}/generated/precompiled_anchor.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The translation unit that makes the shared precompiled headers.\n")
  add_library(vexul_pch_sources OBJECT ${anchor})
  target_link_libraries(vexul_pch_sources PRIVATE vexul_build_flags nlohmann_json::nlohmann_json)
  target_precompile_headers(vexul_pch_sources PRIVATE ${common})
  set(users_of_sources)
  set(users_of_tests)
  vexul_collect_cxx_targets(${PROJECT_SOURCE_DIR} users_of_sources users_of_tests)
  if(users_of_tests)
    add_library(vexul_pch_tests OBJECT ${anchor})
    target_link_libraries(vexul_pch_tests PRIVATE vexul_build_flags nlohmann_json::nlohmann_json
      GTest::gtest GTest::gmock)
    target_precompile_headers(vexul_pch_tests PRIVATE ${common} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # A header compiled without -pthread is refused by a file compiled with it (_REENTRANT differs),
  # and most files get it from GTK's or GoogleTest's flags: every user and both headers get it.
  # ccache hashes a precompiled header only when the compiler names it in its output.
  set(pch_options -pthread $<$<BOOL:${CCACHE_PROGRAM}>:-fpch-preprocess>)
  target_compile_options(vexul_pch_sources PRIVATE ${pch_options})
  foreach(target IN LISTS users_of_sources)
    target_precompile_headers(${target} REUSE_FROM vexul_pch_sources)
    target_compile_options(${target} PRIVATE ${pch_options})
  endforeach()
  if(users_of_tests)
    target_compile_options(vexul_pch_tests PRIVATE ${pch_options})
  endif()
  foreach(target IN LISTS users_of_tests)
    target_precompile_headers(${target} REUSE_FROM vexul_pch_tests)
    target_compile_options(${target} PRIVATE ${pch_options})
  endforeach()
endfunction()

# vexul_test_code_options()
#   Compiles the test binaries' own files with VEXUL_TEST_CODE_FLAGS after the build type's flags
#   (the test build asks for -O0): they are most of the build's time, and they drive the product's
#   libraries, which keep the build type's optimization.
function(vexul_test_code_options)
  if(NOT VEXUL_TEST_CODE_FLAGS)
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${VEXUL_TEST_CODE_FLAGS}")
  set(users_of_sources)
  set(users_of_tests)
  vexul_collect_cxx_targets(${PROJECT_SOURCE_DIR} users_of_sources users_of_tests)
  foreach(target IN LISTS users_of_tests)
    target_compile_options(${target} PRIVATE ${flags})
  endforeach()
  # The tests' precompiled header must be made with the options of the files that use it.
  if(TARGET vexul_pch_tests)
    target_compile_options(vexul_pch_tests PRIVATE ${flags})
  endif()
endfunction()

# vexul_collect_cxx_targets(<dir> <sources_var> <tests_var>)
#   The C++ libraries and executables of the tree defined in <dir> and below, those that link
#   GoogleTest apart.
function(vexul_collect_cxx_targets dir sources_var tests_var)
  set(sources ${${sources_var}})
  set(tests ${${tests_var}})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    # Shared libraries are compiled with -fPIC, which a header made without it does not serve.
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^vexul_pch_")
      continue()
    endif()
    get_target_property(target_sources ${target} SOURCES)
    list(FILTER target_sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
    if(NOT target_sources)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    # A target that takes none of the tree's flags (the bare web view of the benchmarks) would
    # refuse a header made with them.
    if(NOT links MATCHES "vexul")
      continue()
    endif()
    if(links MATCHES "GTest::")
      list(APPEND tests ${target})
    else()
      list(APPEND sources ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vexul_collect_cxx_targets(${child} sources tests)
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${tests_var} ${tests} PARENT_SCOPE)
endfunction()
