# The layers and their include rules.
#
# Each folder is one layer and one library, and a library links only the
# layers below it:
#
#   kit <- platform <- com <- registration <- framework <- source <- silence <- server
#
# (kit/, header-only, sees only the platform's type and result declarations)
# with tools/, tests/, bench/ and fuzz/ on top. Nothing includes from the
# source root: each layer's headers are reachable only through a directory of
# its own under the build tree (a link named after the folder), which its
# library publishes to the libraries that link it. So a header of a higher
# layer is not on a lower layer's include path, and including it fails the
# build. .ci/layers.py checks the rest (the order within the rules, and the
# private rooms of platform/linux).

set(TACITUNE_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# tacitune_stage(<name> <path>...): makes ${TACITUNE_LAYER_ROOT}/<name>/<path>
# a link to <source root>/<path> for each path, and returns the directory in
# TACITUNE_STAGED.
function(tacitune_stage name)
  set(root ${TACITUNE_LAYER_ROOT}/${name})
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  set(TACITUNE_STAGED ${root} PARENT_SCOPE)
endfunction()

# tacitune_layer(<folder> [EXCLUDE regex] DEPENDS <library>...): the
# folder's sources as the static library tacitune_<folder>, system code
# compiled with the system flags, publishing the folder's headers.
function(tacitune_layer folder)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(tacitune_${folder} STATIC ${sources})
  target_compile_options(tacitune_${folder} PRIVATE ${TACITUNE_SYSTEM_FLAGS})
  tacitune_stage(${folder} ${folder})
  # Installed, the layer's headers keep the same rule: a root of their own,
  # include/tacitune/<folder>, holding only <folder>/ (cmake/TacituneSdk.cmake).
  target_include_directories(tacitune_${folder} PUBLIC $<BUILD_INTERFACE:${TACITUNE_STAGED}>
                                                       $<INSTALL_INTERFACE:include/tacitune/${folder}>)
  target_link_libraries(tacitune_${folder} PUBLIC ${L_DEPENDS})
endfunction()

# The platform's declarations, shared by both builds, and the public room of
# the Linux platform library (hooks and host API), which hosts and tests may
# include. The rest of platform/linux is private to that library.
file(GLOB _tt_platform_headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/*.h)
tacitune_stage(platform ${_tt_platform_headers} platform/linux/public)
add_library(tacitune_platform_api INTERFACE)
target_include_directories(tacitune_platform_api INTERFACE $<BUILD_INTERFACE:${TACITUNE_STAGED}>
                                                          $<INSTALL_INTERFACE:include/tacitune/platform>)

# The bottom kit, header-only (.ci/layers.py refuses a source file there):
# the one reference count, ComImplements and MakeCom, RefPtr, Result, Owned
# and its file-descriptor policy, the thread-safety annotations and the
# annotated mutexes, UTF-8/UTF-16 conversion, GUID text and the
# out-of-memory guard. Every library, the platform library and the Windows
# module included, may use it; it needs only the platform's declarations.
tacitune_stage(kit kit)
add_library(tacitune_kit INTERFACE)
target_include_directories(tacitune_kit INTERFACE $<BUILD_INTERFACE:${TACITUNE_STAGED}>
                                                 $<INSTALL_INTERFACE:include/tacitune/kit>)
target_link_libraries(tacitune_kit INTERFACE tacitune_platform_api)

# The client kit (client/), for everything that hosts the module from
# outside: the tool, the tests' doubles, the benchmarks, the fuzz targets.
# Besides its own headers it publishes what a host may include beyond the
# platform and the kit: the module's public header and the header-only close
# policies of the platform's resources. It links the platform library and
# loads the module; it never links the module's code. Like the tool, it is
# not system code: it may use the C++ library freely.
if(NOT WIN32)
  file(GLOB _tt_client_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/*.cpp)
  add_library(tacitune_client STATIC ${_tt_client_sources})
  tacitune_stage(client client com/close_policies.h)
  target_include_directories(tacitune_client PUBLIC $<BUILD_INTERFACE:${TACITUNE_STAGED}>
                                                    $<INSTALL_INTERFACE:include/tacitune/client>)
  # tacitune_interfaces (the module's public header) is made with the SDK's
  # targets (cmake/TacituneSdk.cmake), which install this kit too.
  target_link_libraries(tacitune_client PUBLIC tacitune_platform tacitune_kit tacitune_interfaces)
endif()
