# Values fixed at build time. Code reads them from the generated header
# korvel/build_settings.h, never from literals of its own.
find_package(Git QUIET)
set(_korvel_commit "0000000")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _out
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _out MATCHES "^[0-9a-f]+$")
    set(_korvel_commit "${_out}")
  endif()
endif()
string(TIMESTAMP _korvel_stamp "%Y%m%d%H%M%S" UTC)

# Empty version and build texts mean: the current source revision and the
# time of this configure run.
set(KORVEL_VERSION "" CACHE STRING "version text: 7 lower-case hex digits (empty: the short source revision)")
set(KORVEL_BUILD "" CACHE STRING "build text: 14 digits, the build's UTC time (empty: now)")
set(KORVEL_VERSION_TEXT "${KORVEL_VERSION}")
if(KORVEL_VERSION_TEXT STREQUAL "")
  set(KORVEL_VERSION_TEXT "${_korvel_commit}")
endif()
set(KORVEL_BUILD_TEXT "${KORVEL_BUILD}")
if(KORVEL_BUILD_TEXT STREQUAL "")
  set(KORVEL_BUILD_TEXT "${_korvel_stamp}")
endif()
set(KORVEL_SERVER "wss://app.korvel.cz/ws" CACHE STRING "the built-in service WebSocket address")
set(KORVEL_UPDATE_KEY "" CACHE STRING "the update key (base64 Ed25519 public key); empty turns updates off and honours --server")
set(KORVEL_PROOF_DOMAIN "korvel-device-proof1" CACHE STRING "the device proof's domain text: 20 ASCII characters (a zero byte follows them in the digest); the service uses the same")

if(NOT KORVEL_VERSION_TEXT MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR "KORVEL_VERSION must be 7 lower-case hex digits, got '${KORVEL_VERSION_TEXT}'")
endif()
if(NOT KORVEL_BUILD_TEXT MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "KORVEL_BUILD must be 14 digits, got '${KORVEL_BUILD_TEXT}'")
endif()

set(KORVEL_ONIX_TOKEN_PREFIX "" CACHE STRING "the fixed prefix of ONIX API tokens (three lower-case letters and an underscore, from ONIX's token format); empty: a token's database is never known")
if(NOT KORVEL_ONIX_TOKEN_PREFIX STREQUAL "" AND NOT KORVEL_ONIX_TOKEN_PREFIX MATCHES "^[a-z][a-z][a-z]_$")
  message(FATAL_ERROR "KORVEL_ONIX_TOKEN_PREFIX must be three lower-case letters and an underscore, got '${KORVEL_ONIX_TOKEN_PREFIX}'")
endif()

set(KORVEL_KROS_HOST "login.kros.sk" CACHE STRING "the host name of the KROS account service's sign-in pages, which the KROS sign-in fills")
if(NOT KORVEL_KROS_HOST MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR "KORVEL_KROS_HOST must be a lower-case host name, got '${KORVEL_KROS_HOST}'")
endif()

string(LENGTH "${KORVEL_PROOF_DOMAIN}" _len)
if(NOT _len EQUAL 20)
  message(FATAL_ERROR "KORVEL_PROOF_DOMAIN must be 20 ASCII characters, got ${_len}")
endif()

configure_file(${CMAKE_SOURCE_DIR}/src/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/korvel/build_settings.h @ONLY)
