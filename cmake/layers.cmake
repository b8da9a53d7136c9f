# The source layers: each folder under src/ is one static library of its
# namespace; its .cpp files are found by glob so that new files need no edit
# here. core and protocol stay free of windows.h.
#
# The layers stand one above the other:
#   cmd -> app -> winclient -> win32 -> protocol -> core
# Each library sees only its own folder and the folders of the layers below
# it: its include root is a folder of the build tree that links to exactly
# those, so an #include that points up does not compile. Each library links
# the one below it, in that order; there is no link group that could hide a
# cycle.
set(KORVEL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KORVEL_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KORVEL_BIN_DIR})

# Windows libraries the layers use.
set(KORVEL_WIN_LIBS
  winhttp ws2_32 iphlpapi bcrypt crypt32 ncrypt secur32 advapi32 user32 gdi32 shell32
  shlwapi ole32 oleaut32 oleacc uuid comctl32 comdlg32 wtsapi32 version mpr psapi
  userenv dwmapi imm32 uxtheme wbemuuid taskschd netapi32 ntdll)

# Bottom first.
set(KORVEL_LAYERS core protocol win32 winclient app cmd)

# The include root of a layer: links to its own folder and those below it.
function(korvel_layer_include_root name out)
  set(_root ${CMAKE_BINARY_DIR}/layer_include/${name})
  file(MAKE_DIRECTORY ${_root})
  foreach(_l ${KORVEL_LAYERS})
    if(NOT EXISTS ${_root}/${_l} AND NOT IS_SYMLINK ${_root}/${_l})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${_l} ${_root}/${_l} SYMBOLIC)
    endif()
    if(_l STREQUAL name)
      break()
    endif()
  endforeach()
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

set(_below "")
foreach(_layer ${KORVEL_LAYERS})
  if(_layer STREQUAL "cmd")
    break()
  endif()
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${_layer}/*.cpp)
  set(_lib korvel_${_layer})
  korvel_layer_include_root(${_layer} _root)
  add_library(${_lib} STATIC ${_src})
  target_include_directories(${_lib} PRIVATE ${_root})
  target_include_directories(${_lib} PUBLIC ${CMAKE_BINARY_DIR}/generated)
  target_include_directories(${_lib} SYSTEM PUBLIC ${KORVEL_THIRD_PARTY_INCLUDE})
  if(_below)
    target_link_libraries(${_lib} PUBLIC ${_below})
  endif()
  set(_below ${_lib})
endforeach()
target_link_libraries(korvel_core PUBLIC ${KORVEL_GCRYPT} ${KORVEL_GPG_ERROR} ${KORVEL_ZLIB} ${KORVEL_WIN_LIBS})

# Programs (the product, the tests, the stand-ins) link the top library,
# which brings every layer below it in order. The product sees the whole
# tree; so do the tests and stand-ins, which may test any layer.
korvel_layer_include_root(cmd KORVEL_ALL_INCLUDE)
function(korvel_link_layers target)
  target_link_libraries(${target} PRIVATE ${ARGN} korvel_app)
  # Every throw notes its stack first (win32/base/throw_site.cpp), so that
  # the dispatcher can log where a fault came from after the stack has
  # unwound. The hook is named undefined up front so that its object is
  # taken from the win32 library before any caller of it is seen.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_hook ___wrap___cxa_throw)
  else()
    set(_hook __wrap___cxa_throw)
  endif()
  target_link_options(${target} PRIVATE -Wl,--wrap=__cxa_throw -Wl,--undefined=${_hook})
  target_include_directories(${target} PRIVATE ${KORVEL_ALL_INCLUDE} ${CMAKE_BINARY_DIR}/generated)
  target_include_directories(${target} SYSTEM PRIVATE ${KORVEL_THIRD_PARTY_INCLUDE})
endfunction()
