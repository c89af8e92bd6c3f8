# Warnings and options shared by every target of ours.
function(skerrymoor_target_options target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                                              -Wnon-virtual-dtor -Wno-missing-field-initializers)
    # g++ 12 at -O2 and above reports `"text" + std::string` as an
    # overlapping memcpy inside libstdc++ (GCC bug 105329, fixed in 13).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
  if(SKERRYMOOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(SKERRYMOOR_UNITY_BUILD)
    skerrymoor_unity_batches(${target})
  endif()
endfunction()

# Unity builds: the target's .cpp files are compiled in batches of eight, one
# translation unit a batch, so that the heavy headers (GoogleTest, nlohmann-json,
# fmt) are parsed, and their templates compiled, once a batch instead of once a
# file. CMake's own unity build names every source by its absolute path, so a
# clone in another folder (CI's) would find none of its objects in ccache; a
# batch here includes its sources by paths relative to itself, the same in
# every clone. Left to compile alone: generated sources, and those that include
# <windows.h> (its macros would leak into the rest of a batch).
function(skerrymoor_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(batched)
  set(kept)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    get_source_file_property(generated ${path} GENERATED)
    set(windows_h)
    if(source MATCHES "\\.cpp$" AND NOT generated AND EXISTS ${path})
      file(STRINGS ${path} windows_h REGEX "#include <windows.h>" LIMIT_COUNT 1)
    endif()
    if(source MATCHES "\\.cpp$" AND NOT generated AND EXISTS ${path} AND NOT windows_h)
      list(APPEND batched ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(batch_sources)
  set(index 0)
  set(text "")
  set(in_batch 0)
  foreach(path IN LISTS batched)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${folder} OUTPUT_VARIABLE relative)
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL ${SKERRYMOOR_UNITY_BATCH_SIZE})
      set(file ${folder}/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "// A unity batch of ${target} (generated).\n${text}" @ONLY)
      list(APPEND batch_sources ${file})
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(file ${folder}/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "// A unity batch of ${target} (generated).\n${text}" @ONLY)
    list(APPEND batch_sources ${file})
  endif()
  # The batch is rebuilt when any of its sources changes: each is a dependency
  # the compiler reports, as any included file is.
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_sources})
endfunction()

# A library of ours: sources, the folder's namespace alias (skerrymoor::name),
# include root at src/ so that includes read "platform/process.h".
function(skerrymoor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(skerrymoor_${name} STATIC ${ARG_SOURCES})
  add_library(skerrymoor::${name} ALIAS skerrymoor_${name})
  target_include_directories(skerrymoor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(skerrymoor_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  skerrymoor_target_options(skerrymoor_${name})
  # For the layering check (skerrymoor_write_library_graph).
  set_property(GLOBAL APPEND PROPERTY SKERRYMOOR_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY SKERRYMOOR_DIR_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY SKERRYMOOR_DEPS_${name} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY SKERRYMOOR_PRIVATE_DEPS_${name} ${ARG_PRIVATE_DEPS})
endfunction()

# Writes every library declared so far, with its folder and its own libraries
# (public and private, without the skerrymoor:: prefix; outside libraries are
# left out), as a CMake file that cmake/CheckLayering.cmake reads.
function(skerrymoor_write_library_graph file)
  get_property(libraries GLOBAL PROPERTY SKERRYMOOR_LIBRARIES)
  set(text "set(LIBRARIES ${libraries})\n")
  foreach(lib IN LISTS libraries)
    get_property(dir GLOBAL PROPERTY SKERRYMOOR_DIR_${lib})
    string(APPEND text "set(DIR_${lib} \"${dir}\")\n")
    foreach(kind DEPS PRIVATE_DEPS)
      get_property(deps GLOBAL PROPERTY SKERRYMOOR_${kind}_${lib})
      list(FILTER deps INCLUDE REGEX "^skerrymoor::")
      list(TRANSFORM deps REPLACE "^skerrymoor::" "")
      string(APPEND text "set(${kind}_${lib} ${deps})\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
endfunction()

# One GoogleTest binary per library, registered with CTest.
function(skerrymoor_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  skerrymoor_target_options(${name}_tests)
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (wine) every start costs seconds: one CTest test per
    # binary rather than one per test case.
    add_test(NAME ${name}_tests COMMAND ${name}_tests)
    set_tests_properties(${name}_tests PROPERTIES LABELS ${name})
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${name})
  endif()
endfunction()

# Adds every immediate sub-folder that has a CMakeLists.txt.
function(skerrymoor_add_subdirectories parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/${parent}
       ${PROJECT_SOURCE_DIR}/${parent}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${parent}/${child}/CMakeLists.txt)
      add_subdirectory(${parent}/${child})
    endif()
  endforeach()
endfunction()
