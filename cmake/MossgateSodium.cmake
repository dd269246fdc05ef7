# libsodium (Ed25519, BLAKE2b) for package signatures, as the target mossgate::sodium.
# Only crypto_sign and crypto_generichash are used, so a minimal build (--enable-minimal)
# serves. Where it comes from, first match wins:
#   - a target mossgate::sodium that the including build defined already;
#   - SODIUM_LIBRARY and SODIUM_INCLUDE_DIR (a cross build's own prefix);
#   - vcpkg's unofficial-sodium package;
#   - pkg-config's libsodium (Debian's libsodium-dev).
# A static libsodium on Windows needs SODIUM_STATIC for its headers: MOSSGATE_SODIUM_STATIC.
if(TARGET mossgate::sodium)
  return()
endif()

option(MOSSGATE_SODIUM_STATIC "libsodium is a static library (defines SODIUM_STATIC)" ${MINGW})

if(SODIUM_LIBRARY AND SODIUM_INCLUDE_DIR)
  add_library(mossgate::sodium UNKNOWN IMPORTED)
  set_target_properties(mossgate::sodium PROPERTIES
    IMPORTED_LOCATION "${SODIUM_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIR}")
else()
  find_package(unofficial-sodium CONFIG QUIET)
  add_library(mossgate::sodium INTERFACE IMPORTED)
  if(unofficial-sodium_FOUND)
    target_link_libraries(mossgate::sodium INTERFACE unofficial-sodium::sodium)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
    target_link_libraries(mossgate::sodium INTERFACE PkgConfig::SODIUM)
  endif()
endif()
if(MOSSGATE_SODIUM_STATIC)
  set_property(TARGET mossgate::sodium APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
endif()
