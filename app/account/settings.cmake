# Sign-in settings of the build: the identity project's web configuration (with the Web API key),
# the OAuth client, the hosted sign-in page and every service address. They are empty here, so a
# build made from the repository has no account; a release build passes them with -D. They are
# compiled into config.cpp only and are never printed.
set(QUARLO_FIREBASE_CONFIG "" CACHE STRING "Identity project web configuration (JSON with apiKey)")
set(QUARLO_GOOGLE_CLIENT "" CACHE STRING "OAuth installed-application client (JSON)")
set(QUARLO_WEB_CONFIG "" CACHE STRING "Web configuration (JSON whose signIn is the hosted page)")
set(QUARLO_IDENTITY_BASE "" CACHE STRING "Account API base address, ending in /v1")
set(QUARLO_TOKEN_ENDPOINT "" CACHE STRING "Token service address, ending in /v1/token")
set(QUARLO_OAUTH_AUTH "" CACHE STRING "OAuth authorization endpoint")
set(QUARLO_OAUTH_TOKEN "" CACHE STRING "OAuth token endpoint")
set(QUARLO_OAUTH_REVOKE "" CACHE STRING "OAuth revocation endpoint")
mark_as_advanced(QUARLO_FIREBASE_CONFIG QUARLO_GOOGLE_CLIENT QUARLO_WEB_CONFIG QUARLO_IDENTITY_BASE
                 QUARLO_TOKEN_ENDPOINT QUARLO_OAUTH_AUTH QUARLO_OAUTH_TOKEN QUARLO_OAUTH_REVOKE)

set(_quarlo_account_defs)
foreach(_name FIREBASE_CONFIG GOOGLE_CLIENT WEB_CONFIG IDENTITY_BASE TOKEN_ENDPOINT OAUTH_AUTH
              OAUTH_TOKEN OAUTH_REVOKE)
  if(NOT "${QUARLO_${_name}}" STREQUAL "")
    # The value becomes a C string literal: backslashes and quotes are escaped, and a ";" is
    # written as an octal escape so that it does not split the CMake list.
    set(_v "${QUARLO_${_name}}")
    string(REPLACE "\\" "\\\\" _v "${_v}")
    string(REPLACE "\"" "\\\"" _v "${_v}")
    string(REPLACE ";" "\\073" _v "${_v}")
    list(APPEND _quarlo_account_defs "QUARLO_${_name}=\"${_v}\"")
  endif()
endforeach()
if(_quarlo_account_defs)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/config.cpp
                              PROPERTIES COMPILE_DEFINITIONS "${_quarlo_account_defs}")
endif()
