# Libraries from Debian's packages. Header-only ones live under /usr/include,
# which the cross compiler must not search as a whole (glibc's headers are
# there), so the few we use are staged into the build tree.
set(KORVEL_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
foreach(_dir nlohmann)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/setup")
  endif()
  file(COPY /usr/include/${_dir} DESTINATION ${KORVEL_THIRD_PARTY_INCLUDE})
endforeach()
foreach(_hdr stb_image.h stb_image_write.h)
  if(NOT EXISTS /usr/include/stb/${_hdr})
    message(FATAL_ERROR "/usr/include/stb/${_hdr} is missing: run scripts/setup")
  endif()
  file(COPY /usr/include/stb/${_hdr} DESTINATION ${KORVEL_THIRD_PARTY_INCLUDE}/stb)
endforeach()

# Static MinGW builds of zlib, libgcrypt and libgpg-error.
find_library(KORVEL_ZLIB NAMES libz.a REQUIRED)
find_library(KORVEL_GCRYPT NAMES libgcrypt.a REQUIRED)
find_library(KORVEL_GPG_ERROR NAMES libgpg-error.a REQUIRED)

# GoogleTest, built with the same toolchain.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
