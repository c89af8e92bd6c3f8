# The layering check: every source and header of a library is preprocessed
# with an include root that holds only the folders of the libraries it may
# use, so an include of any other library fails as it would in a build where
# each library saw just its own include roots. A library may use itself, the
# libraries it names (public or private) and, through them, what those name
# as public, and so on. The graph itself must keep the toolkit and the
# platform layer free of domain libraries, and the adapters free of the UI.
#
# cmake -DGRAPH=<graph.cmake> -DWORK=<scratch dir> -DCXX=<compiler>
#       [-DGENERATED=<generated include dir>] [-DSKIP_REGEX=<file regex>]
#       -P CheckLayering.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var GRAPH WORK CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckLayering: ${var} is not set")
  endif()
endforeach()
include(${GRAPH})

# The libraries `lib` shows to its users: itself and its public ones, transitively.
function(public_closure lib out)
  set(seen ${lib})
  set(todo ${lib})
  while(todo)
    list(POP_FRONT todo current)
    foreach(dep IN LISTS DEPS_${current})
      if(NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(errors "")
foreach(lib IN LISTS LIBRARIES)
  set(allowed_${lib} ${lib})
  foreach(dep IN LISTS DEPS_${lib} PRIVATE_DEPS_${lib})
    public_closure(${dep} closure)
    list(APPEND allowed_${lib} ${closure})
  endforeach()
  list(REMOVE_DUPLICATES allowed_${lib})
endforeach()

# The rules the graph must keep, whatever the CMake files say.
set(domain models db cloud geo ui startup scripts ssh activitylog configdir entry)
foreach(low common platform tui)
  if(low IN_LIST LIBRARIES)
    foreach(lib IN LISTS allowed_${low})
      if(lib IN_LIST domain)
        string(APPEND errors "library ${low} may not use the domain library ${lib}\n")
      endif()
    endforeach()
  endif()
endforeach()
if(cloud IN_LIST LIBRARIES AND ui IN_LIST allowed_cloud)
  string(APPEND errors "library cloud may not use the UI library\n")
endif()

set(checked 0)
foreach(lib IN LISTS LIBRARIES)
  set(root ${WORK}/${lib})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  set(with_generated OFF)
  foreach(dep IN LISTS allowed_${lib})
    get_filename_component(folder ${DIR_${dep}} NAME)
    file(CREATE_LINK ${DIR_${dep}} ${root}/${folder} SYMBOLIC)
    if(dep STREQUAL "common" AND DEFINED GENERATED)
      set(with_generated ON)
    endif()
  endforeach()
  set(includes -I${root})
  if(with_generated)
    list(APPEND includes -I${GENERATED})
  endif()
  file(GLOB files ${DIR_${lib}}/*.cpp ${DIR_${lib}}/*.h)
  list(SORT files)
  foreach(file IN LISTS files)
    if(DEFINED SKIP_REGEX AND file MATCHES "${SKIP_REGEX}")
      continue()
    endif()
    # The folder's own files are reached through the root, as its users reach them.
    execute_process(COMMAND ${CXX} -std=c++23 -E -x c++ ${includes} ${file} -o /dev/null
                    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
    math(EXPR checked "${checked} + 1")
    if(NOT status EQUAL 0)
      string(REGEX MATCH "[^\n]*fatal error:[^\n]*" first "${err}")
      if(NOT first)
        set(first "${err}")
      endif()
      string(APPEND errors "library ${lib} (may use: ${allowed_${lib}}): ${first}\n")
    endif()
  endforeach()
endforeach()

if(errors)
  message(NOTICE "${errors}")  # unwrapped, one finding per line
  message(FATAL_ERROR "Layering broken (above)")
endif()
message(STATUS "Layering kept: ${checked} files of ${LIBRARIES}")
