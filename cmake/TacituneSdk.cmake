# The SDK that `cmake --install` puts into the prefix, for someone who
# writes a source filter module of their own on this framework:
#
#   include/tacitune/<layer>/<layer>/*.h   the headers of kit, platform (with
#                                          the Linux library's public room),
#                                          com, registration, framework,
#                                          source and module, one root each,
#                                          and interfaces (silence/tacitune.h)
#   include/tacitune/client/client/*.h     the client kit (a Linux build
#                                          only): what a host of a module
#                                          uses, and a filter author's own
#                                          checks of their filter with it
#   lib/tacitune/<flavour>/*.a             the static layers of one build
#   lib/libtacitune_platform.so            the Linux platform library (a
#                                          Linux build only; the tool's too)
#   lib/cmake/Tacitune/                    the package: TacituneConfig.cmake,
#                                          its version, TacituneModule.cmake
#                                          (tacitune_add_module) and
#                                          <flavour>/TacituneTargets.cmake
#   share/tacitune/module/                 the sources every module compiles:
#                                          the five exports, the Linux loader
#                                          glue, the Windows nothrow new, the
#                                          export map and the ABI checks
#   share/tacitune/toolchains/             the mingw-w64 toolchain files
#
# <flavour> is the build's system and word size (linux-x86_64,
# windows-i686, windows-x86_64, ...). The headers are the same for every
# build, so the Linux build and the two mingw builds install into one prefix
# side by side, and find_package(Tacitune CONFIG) picks the flavour of the
# project that asks.
#
# Each layer's headers keep their own root, as in the build tree
# (cmake/TacituneLayers.cmake): an imported layer publishes only its root and,
# through what it links, the roots of the layers below it, so an upward
# include fails in an author's build too.

string(TOLOWER "${CMAKE_SYSTEM_NAME}" _tt_system)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TACITUNE_SDK_FLAVOUR ${_tt_system}-i686)
else()
  set(TACITUNE_SDK_FLAVOUR ${_tt_system}-x86_64)
endif()
set(_tt_sdk_libdir lib/tacitune/${TACITUNE_SDK_FLAVOUR})
set(_tt_sdk_cmakedir lib/cmake/Tacitune)
set(_tt_sdk_sharedir share/tacitune)

# The generic part of a module: the class object, the entry points' bodies
# and the module state, without this module's class table and exports (an
# author's module brings its own ModuleClassTable and compiles the exports
# from share/tacitune/module). Built from the server's sources, so it is the
# same code our module runs.
file(GLOB _tt_module_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/*.cpp)
list(FILTER _tt_module_sources EXCLUDE REGEX "/(exports|linux_loader|nothrow_new|module_class_table)\\.cpp$")
add_library(tacitune_module STATIC ${_tt_module_sources})
target_compile_options(tacitune_module PRIVATE ${TACITUNE_SYSTEM_FLAGS})
file(GLOB _tt_module_headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/server/*.h)
tacitune_stage(module ${_tt_module_headers})
target_include_directories(tacitune_module PUBLIC $<BUILD_INTERFACE:${TACITUNE_STAGED}>
                                                  $<INSTALL_INTERFACE:include/tacitune/module>)
target_link_libraries(tacitune_module PUBLIC tacitune_registration)

# The module's public interface header, with ISilenceLength: the length
# control that the tacitune tool sets (render --seconds), which another
# source filter may answer too.
tacitune_stage(interfaces silence/tacitune.h)
add_library(tacitune_interfaces INTERFACE)
target_include_directories(tacitune_interfaces INTERFACE $<BUILD_INTERFACE:${TACITUNE_STAGED}>
                                                         $<INSTALL_INTERFACE:include/tacitune/interfaces>)
target_link_libraries(tacitune_interfaces INTERFACE tacitune_platform_api)

set(_tt_sdk_targets
    tacitune_platform_api
    tacitune_interfaces
    tacitune_kit
    tacitune_platform
    tacitune_com
    tacitune_registration
    tacitune_framework
    tacitune_source
    tacitune_module)
# The client kit is host code on the Linux platform library: a Linux build
# only (a Windows build has no client kit to install).
if(TARGET tacitune_client)
  list(APPEND _tt_sdk_targets tacitune_client)
  install(
    DIRECTORY ${CMAKE_SOURCE_DIR}/client/
    DESTINATION include/tacitune/client/client
    FILES_MATCHING
    PATTERN "*.h")
  # The one header of the com layer a host may include, in the kit's own
  # root, as the build tree stages it.
  install(FILES ${CMAKE_SOURCE_DIR}/com/close_policies.h DESTINATION include/tacitune/client/com)
endif()
foreach(target ${_tt_sdk_targets})
  string(REGEX REPLACE "^tacitune_" "" name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
endforeach()
# The headers use C++20 (constinit, designated initialisers, concepts).
target_compile_features(tacitune_kit INTERFACE cxx_std_20)

# The Linux platform library goes to lib/, where the tool's run path finds
# it too (tools/CMakeLists.txt installs the same file for the tool).
install(
  TARGETS ${_tt_sdk_targets}
  EXPORT TacituneSdk
  ARCHIVE DESTINATION ${_tt_sdk_libdir}
  LIBRARY DESTINATION lib)
install(
  EXPORT TacituneSdk
  NAMESPACE Tacitune::
  FILE TacituneTargets.cmake
  DESTINATION ${_tt_sdk_cmakedir}/${TACITUNE_SDK_FLAVOUR})

# Headers, per folder, so a header added, moved or removed in a layer is
# installed as it stands.
foreach(layer kit com registration framework source)
  install(
    DIRECTORY ${CMAKE_SOURCE_DIR}/${layer}/
    DESTINATION include/tacitune/${layer}/${layer}
    FILES_MATCHING
    PATTERN "*.h")
endforeach()
install(
  DIRECTORY ${CMAKE_SOURCE_DIR}/platform/
  DESTINATION include/tacitune/platform/platform
  FILES_MATCHING
  PATTERN "*.h"
  PATTERN "linux" EXCLUDE)
install(
  DIRECTORY ${CMAKE_SOURCE_DIR}/platform/linux/public/
  DESTINATION include/tacitune/platform/platform/linux/public
  FILES_MATCHING
  PATTERN "*.h")
install(FILES ${_tt_module_headers} DESTINATION include/tacitune/module/server)
install(FILES ${CMAKE_SOURCE_DIR}/silence/tacitune.h DESTINATION include/tacitune/interfaces/silence)

install(
  FILES ${CMAKE_SOURCE_DIR}/server/exports.cpp
        ${CMAKE_SOURCE_DIR}/server/linux_loader.cpp
        ${CMAKE_SOURCE_DIR}/server/nothrow_new.cpp
        ${CMAKE_SOURCE_DIR}/server/exports.map
        ${CMAKE_SOURCE_DIR}/platform/abi_checks.cpp
  DESTINATION ${_tt_sdk_sharedir}/module)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/cmake/toolchains/ DESTINATION ${_tt_sdk_sharedir}/toolchains)

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TacituneConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/sdk/TacituneConfig.cmake INSTALL_DESTINATION ${_tt_sdk_cmakedir})
# The flavour is chosen by the config file, so the version file does not
# compare word sizes (a mingw32 install would otherwise turn 64-bit
# projects away).
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/TacituneConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/sdk/TacituneConfig.cmake ${CMAKE_BINARY_DIR}/sdk/TacituneConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/TacituneModule.cmake DESTINATION ${_tt_sdk_cmakedir})

# `cmake --build <dir> --target tacitune_sdk` builds everything the install
# takes (the tool and its module too, in a Linux build) and nothing else.
add_custom_target(tacitune_sdk)
add_dependencies(tacitune_sdk ${_tt_sdk_targets})
foreach(target tacitune_tool tacitune_tool_module tacitune)
  if(TARGET ${target})
    add_dependencies(tacitune_sdk ${target})
  endif()
endforeach()
