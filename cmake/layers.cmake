# The source layers: each folder under src/ is one static library of its
# namespace; its .cpp files are found by glob so that new files need no edit
# here. core and protocol stay free of windows.h.
set(KORVEL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KORVEL_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KORVEL_BIN_DIR})

# Windows libraries the layers use.
set(KORVEL_WIN_LIBS
  winhttp ws2_32 iphlpapi bcrypt crypt32 ncrypt secur32 advapi32 user32 gdi32 shell32
  shlwapi ole32 oleaut32 oleacc uuid comctl32 comdlg32 wtsapi32 version mpr psapi
  userenv dwmapi imm32 uxtheme wbemuuid taskschd ntdll)

function(korvel_layer name)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  set(_lib korvel_${name})
  if(_src)
    add_library(${_lib} STATIC ${_src})
    target_include_directories(${_lib} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_include_directories(${_lib} SYSTEM PUBLIC ${KORVEL_THIRD_PARTY_INCLUDE})
  else()
    add_library(${_lib} INTERFACE)
    target_include_directories(${_lib} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_include_directories(${_lib} SYSTEM INTERFACE ${KORVEL_THIRD_PARTY_INCLUDE})
  endif()
endfunction()

# All layers linked as one group, so their order never matters.
set(KORVEL_LAYERS core protocol win32 winclient app)
# Extra libraries given after the target join the group.
function(korvel_link_layers target)
  set(_libs ${ARGN})
  foreach(_l ${KORVEL_LAYERS})
    list(APPEND _libs korvel_${_l})
  endforeach()
  target_link_libraries(${target} PRIVATE -Wl,--start-group ${_libs} -Wl,--end-group
    ${KORVEL_GCRYPT} ${KORVEL_GPG_ERROR} ${KORVEL_ZLIB} ${KORVEL_WIN_LIBS})
  # Every throw notes its stack first (win32/throw_site.cpp), so that the
  # dispatcher can log where a fault came from after the stack has unwound.
  # The hook is named undefined up front: the runtime libraries that refer
  # to it come after the layers' group.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_hook ___wrap___cxa_throw)
  else()
    set(_hook __wrap___cxa_throw)
  endif()
  target_link_options(${target} PRIVATE -Wl,--wrap=__cxa_throw -Wl,--undefined=${_hook})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_include_directories(${target} SYSTEM PRIVATE ${KORVEL_THIRD_PARTY_INCLUDE})
  foreach(_l ${KORVEL_LAYERS})
    add_dependencies(${target} korvel_${_l})
  endforeach()
endfunction()
