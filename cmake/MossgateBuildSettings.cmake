# Checks of the values built into the bootstrapper: its version, the server host, the trusted
# certificates and the package keys. A bootstrapper already in players' hands cannot be corrected from the
# server, so every mistake that can be seen here stops the configure, with the setting named.
#
# The project includes this file; run as a script it checks the settings given with -D and
# prints the summary line, the way the tests exercise the same rules without a whole configure:
#   cmake -DMOSSGATE_SERVER_HOST=... [-DMOSSGATE_CA_BUNDLE=...] [-DMOSSGATE_PACKAGE_PUBLIC_KEY=...]
#         [-DMOSSGATE_DEFAULT_HOST_CHECK=...] [-DMOSSGATE_BOOTSTRAPPER_VERSION=...]
#         [-DMOSSGATE_RELEASE_CHECKS=ON [-DMOSSGATE_ALLOW_UNSIGNED_PACKAGES=ON]]
#         -P cmake/MossgateBuildSettings.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
include_guard(GLOBAL)

set(MOSSGATE_DEFAULT_SERVER_HOST "localhost:8443")
set(MOSSGATE_DEFAULT_HOST_CHECKS ERROR WARNING OFF)

set(_mossgate_base64_alphabet
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# Decodes unpadded base64 (the caller has checked the alphabet) into a list of byte values.
function(_mossgate_base64_bytes text out_bytes)
  string(LENGTH "${text}" length)
  set(bytes "")
  set(bits 0)
  set(bit_count 0)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${text}" ${i} 1 char)
      string(FIND "${_mossgate_base64_alphabet}" "${char}" value)
      math(EXPR bits "((${bits} << 6) | ${value}) & 4095")
      math(EXPR bit_count "${bit_count} + 6")
      if(bit_count GREATER_EQUAL 8)
        math(EXPR bit_count "${bit_count} - 8")
        math(EXPR byte "(${bits} >> ${bit_count}) & 255")
        list(APPEND bytes ${byte})
      endif()
    endforeach()
  endif()
  set(${out_bytes} "${bytes}" PARENT_SCOPE)
endfunction()

# mossgate_check_server_host(<setting> <host>): a host name, an IPv4 address or a bracketed
# IPv6 address, with an optional port. The program puts it between "https://" and its folder.
function(mossgate_check_server_host setting host)
  string(CONCAT hint "give the host alone, with an optional port, such as updates.example.com "
         "or updates.example.com:8443; the bootstrapper adds https:// and the folder itself")
  if(host STREQUAL "")
    message(FATAL_ERROR "${setting} is empty: ${hint}")
  endif()
  if(host MATCHES "^([A-Za-z][A-Za-z0-9+.-]*:)//")
    message(FATAL_ERROR "${setting} \"${host}\" starts with the scheme \"${CMAKE_MATCH_1}//\": "
                        "${hint}")
  endif()
  if(host MATCHES "@")
    message(FATAL_ERROR "${setting} \"${host}\" has a user part (before \"@\"): ${hint}")
  endif()
  if(host MATCHES "[/?#\\\\]")
    message(FATAL_ERROR "${setting} \"${host}\" has a path or a query: ${hint}")
  endif()
  if(host MATCHES "^\\[([0-9A-Fa-f:.]+)\\](:(.*))?$")
    set(name "${CMAKE_MATCH_1}")
    set(has_port "${CMAKE_MATCH_2}")
    set(port "${CMAKE_MATCH_3}")
    if(NOT name MATCHES ":")
      message(FATAL_ERROR "${setting} \"${host}\": \"[${name}]\" is not an IPv6 address")
    endif()
  elseif(host MATCHES "^([^:]*)(:(.*))?$")
    set(name "${CMAKE_MATCH_1}")
    set(has_port "${CMAKE_MATCH_2}")
    set(port "${CMAKE_MATCH_3}")
    if(port MATCHES ":")
      message(FATAL_ERROR "${setting} \"${host}\" has more than one \":\" (an IPv6 address goes "
                          "in brackets: [2001:db8::1]:8443); ${hint}")
    endif()
    string(LENGTH "${name}" name_length)
    if(name_length EQUAL 0 OR name_length GREATER 253)
      message(FATAL_ERROR "${setting} \"${host}\": the host name is empty or longer than 253 "
                          "characters")
    endif()
    # Letters, digits and inner hyphens in each dot-separated label; an international name in
    # its xn-- form.
    string(REPLACE "." ";" labels "${name}.")
    list(POP_BACK labels)
    foreach(label IN LISTS labels)
      string(LENGTH "${label}" label_length)
      if(label_length GREATER 63 OR NOT label MATCHES "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?$")
        message(FATAL_ERROR "${setting} \"${host}\" is not a host name: each part between dots "
                            "must be 1 to 63 letters, digits or inner hyphens (an international "
                            "name in its xn-- form, no trailing dot); ${hint}")
      endif()
    endforeach()
    # A name ending in a number is an IPv4 address, and only a whole one.
    list(GET labels -1 last_label)
    if(last_label MATCHES "^[0-9]+$")
      list(LENGTH labels label_count)
      set(address_ok FALSE)
      if(label_count EQUAL 4 AND name MATCHES "^[0-9.]+$")
        set(address_ok TRUE)
        foreach(octet IN LISTS labels)
          if(octet GREATER 255 OR octet MATCHES "^0[0-9]")
            set(address_ok FALSE)
          endif()
        endforeach()
      endif()
      if(NOT address_ok)
        message(FATAL_ERROR "${setting} \"${host}\": \"${name}\" is neither a host name nor an "
                            "IPv4 address")
      endif()
    endif()
  else()
    message(FATAL_ERROR "${setting} \"${host}\" is not a host with an optional port; ${hint}")
  endif()
  if(has_port)
    if(NOT port MATCHES "^[1-9][0-9]*$" OR port GREATER 65535)
      message(FATAL_ERROR "${setting} \"${host}\": the port \"${port}\" is not a number from 1 "
                          "to 65535")
    endif()
  endif()
endfunction()

# mossgate_check_ca_bundle(<setting> <file> <out_count>): the file holds PEM certificates and no
# other PEM object (a private key, a request, a CRL); text outside the blocks, such as the
# comments of curl's cacert.pem, is ignored by every TLS library the bootstrapper uses.
# Empty: the system's store, 0 certificates.
function(mossgate_check_ca_bundle setting file out_count)
  set(${out_count} 0 PARENT_SCOPE)
  if(file STREQUAL "")
    return()
  endif()
  set(what "${setting} \"${file}\"")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${what} is not a file; it must name the PEM file of the certificates "
                        "to trust (its content is built into the program)")
  endif()
  string(CONCAT hint "give a PEM file that holds only the certificates of the authority that "
         "issued the server's certificate (-----BEGIN CERTIFICATE----- blocks)")
  file(READ "${file}" text)
  string(REGEX MATCHALL "-----(BEGIN|END) [^\r\n-]*-----" markers "${text}")
  set(count 0)
  set(open "")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "^-----(BEGIN|END) (.*)-----$" "\\1;\\2" parts "${marker}")
    list(GET parts 0 kind)
    list(GET parts 1 label)
    if(NOT label STREQUAL "CERTIFICATE")
      set(extra "")
      if(label MATCHES "PRIVATE KEY")
        set(extra " (a private key: never give it to the build, it would go into the program)")
      endif()
      message(FATAL_ERROR "${what} holds a \"${label}\" block${extra}; ${hint}")
    endif()
    if(kind STREQUAL "BEGIN")
      if(open)
        message(FATAL_ERROR "${what}: certificate ${count} has no END line; ${hint}")
      endif()
      set(open TRUE)
      math(EXPR count "${count} + 1")
    else()
      if(NOT open)
        message(FATAL_ERROR "${what}: an END line without its BEGIN line; ${hint}")
      endif()
      set(open "")
    endif()
  endforeach()
  if(open)
    message(FATAL_ERROR "${what}: certificate ${count} has no END line; ${hint}")
  endif()
  if(count EQUAL 0)
    message(FATAL_ERROR "${what} holds no certificate (a DER file converts with "
                        "\"openssl x509 -inform der -in <file> -out <file>.pem\"); ${hint}")
  endif()

  # Each body must be the base64 of one DER SEQUENCE exactly as long as its own header says, so
  # that a certificate cut short or run into another is seen here, not at the first handshake.
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----" blocks
         "${text}")
  set(index 0)
  foreach(block IN LISTS blocks)
    math(EXPR index "${index} + 1")
    string(REGEX REPLACE "-----[A-Z ]+-----|[ \t\r\n]" "" body "${block}")
    string(LENGTH "${body}" body_length)
    math(EXPR remainder "${body_length} % 4")
    set(padding 0)
    if(body MATCHES "(=+)$")
      string(LENGTH "${CMAKE_MATCH_1}" padding)
    endif()
    set(well_formed FALSE)
    if(body MATCHES "^[A-Za-z0-9+/]+=?=?$" AND remainder EQUAL 0 AND body_length GREATER 8)
      string(SUBSTRING "${body}" 0 8 head)
      _mossgate_base64_bytes("${head}" head_bytes)
      list(GET head_bytes 0 tag)
      list(GET head_bytes 1 first_length_byte)
      math(EXPR decoded_length "${body_length} / 4 * 3 - ${padding}")
      # DER length: short form below 128, else 0x80 + the count of length bytes that follow.
      if(tag EQUAL 48)
        if(first_length_byte LESS 128)
          math(EXPR expected "2 + ${first_length_byte}")
        else()
          math(EXPR length_bytes "${first_length_byte} - 128")
          set(expected -1)
          if(length_bytes GREATER_EQUAL 1 AND length_bytes LESS_EQUAL 3)
            set(content_length 0)
            foreach(k RANGE 1 ${length_bytes})
              math(EXPR position "1 + ${k}")
              list(GET head_bytes ${position} b)
              math(EXPR content_length "(${content_length} << 8) | ${b}")
            endforeach()
            math(EXPR expected "2 + ${length_bytes} + ${content_length}")
          endif()
        endif()
        if(expected EQUAL decoded_length)
          set(well_formed TRUE)
        endif()
      endif()
    endif()
    if(NOT well_formed)
      message(FATAL_ERROR "${what}: certificate ${index} is damaged (its length does not "
                          "match its own header: cut short, or run into another); ${hint}")
    endif()
  endforeach()
  if(NOT index EQUAL count)
    message(FATAL_ERROR "${what}: a certificate block holds characters that are not base64; "
                        "${hint}")
  endif()
  set(${out_count} ${count} PARENT_SCOPE)
endfunction()

# mossgate_decode_public_key(<setting> <key> <out_key_id>): the base64 line of a minisign public
# key: "Ed", an 8-byte key id and a 32-byte Ed25519 key, 42 bytes in 56 characters. The key id
# comes back as minisign and the publisher print it. Empty: packages are not signed, no id.
function(mossgate_decode_public_key setting key out_key_id)
  set(${out_key_id} "" PARENT_SCOPE)
  if(key STREQUAL "")
    return()
  endif()
  string(CONCAT hint "give the second line of the minisign .pub file (56 characters starting "
         "with RW), or leave it empty to build without package signatures")
  if(NOT key MATCHES "^[A-Za-z0-9+/]+$")
    set(extra "")
    if(EXISTS "${key}")
      set(extra " (it names a file: the setting takes the key line inside it)")
    endif()
    message(FATAL_ERROR "${setting} \"${key}\" holds characters outside base64${extra}; "
                        "${hint}")
  endif()
  _mossgate_base64_bytes("${key}" bytes)
  list(LENGTH bytes byte_count)
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 56)
    message(FATAL_ERROR "${setting} \"${key}\" has ${key_length} characters and decodes to "
                        "${byte_count} bytes; a minisign public key has 56 characters, 42 bytes "
                        "(\"Ed\", an 8-byte key id, a 32-byte key); ${hint}")
  endif()
  list(GET bytes 0 first)
  list(GET bytes 1 second)
  if(NOT first EQUAL 69 OR NOT second EQUAL 100)
    message(FATAL_ERROR "${setting} \"${key}\" is not an Ed25519 minisign public key (its "
                        "first two bytes are not \"Ed\"); ${hint}")
  endif()
  # minisign shows the id as a little-endian 64-bit number: the bytes from last to first.
  set(key_id "")
  set(hex_digits "0123456789ABCDEF")
  foreach(k RANGE 0 7)
    math(EXPR position "9 - ${k}")
    list(GET bytes ${position} byte)
    math(EXPR high "${byte} >> 4")
    math(EXPR low "${byte} & 15")
    string(SUBSTRING "${hex_digits}" ${high} 1 high)
    string(SUBSTRING "${hex_digits}" ${low} 1 low)
    string(APPEND key_id "${high}${low}")
  endforeach()
  set(${out_key_id} "${key_id}" PARENT_SCOPE)
endfunction()

# mossgate_decode_public_keys(<setting> <keys> <out_key_ids> <out_keys>): one key line or
# several separated by commas (spaces around a comma allowed), each checked as above and named
# by its place in the list. Comes back with the key ids and the keys joined by bare commas,
# the form the program is built with. Empty: packages are not signed, no id.
function(mossgate_decode_public_keys setting keys out_key_ids out_keys)
  set(${out_key_ids} "" PARENT_SCOPE)
  set(${out_keys} "" PARENT_SCOPE)
  if(keys STREQUAL "")
    return()
  endif()
  if(keys MATCHES ";")
    # A CMake list separator would split the text where no comma is.
    mossgate_decode_public_key("${setting}" "${keys}" unused)
  endif()
  string(REGEX REPLACE " *, *" ";" items "${keys}")
  list(LENGTH items count)
  set(ids "")
  set(index 0)
  foreach(item IN LISTS items)
    math(EXPR index "${index} + 1")
    set(what "${setting}")
    if(count GREATER 1)
      set(what "${setting} (key ${index} of ${count})")
    endif()
    if(item STREQUAL "")
      message(FATAL_ERROR "${what} is empty: separate the key lines by single commas, with "
                          "none at either end")
    endif()
    mossgate_decode_public_key("${what}" "${item}" key_id)
    list(FIND ids "${key_id}" earlier)
    if(NOT earlier EQUAL -1)
      math(EXPR earlier "${earlier} + 1")
      message(FATAL_ERROR "${what} has the key id ${key_id} of key ${earlier}: give each key "
                          "once")
    endif()
    list(APPEND ids "${key_id}")
  endforeach()
  list(JOIN items "," joined)
  set(${out_key_ids} "${ids}" PARENT_SCOPE)
  set(${out_keys} "${joined}" PARENT_SCOPE)
endfunction()

# mossgate_check_bootstrapper_version(<setting> <version> <out_file_version>): dotted numbers,
# one to four of them, each at most 65535: Windows keeps a program's version as four 16-bit
# numbers. Comes back as those four, comma-separated, missing ones zero (FILEVERSION's form).
function(mossgate_check_bootstrapper_version setting version out_file_version)
  string(CONCAT hint "give dotted numbers, such as 1, 0.3 or 0.3.1 (the default is 0.2.0)")
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "${setting} \"${version}\" is not a version of dotted numbers (each "
                        "part digits only); ${hint}")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  if(count GREATER 4)
    message(FATAL_ERROR "${setting} \"${version}\" has ${count} parts; at most 4, as Windows "
                        "keeps a program's version; ${hint}")
  endif()
  set(numbers "")
  foreach(part IN LISTS parts)
    string(REGEX REPLACE "^0+([0-9])" "\\1" part "${part}")
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "${setting} \"${version}\": the part \"${part}\" is above 65535, "
                          "the largest Windows keeps in a program's version; ${hint}")
    endif()
    list(APPEND numbers "${part}")
  endforeach()
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," file_version)
  set(${out_file_version} "${file_version}" PARENT_SCOPE)
endfunction()

# mossgate_check_channel(<setting> <channel>): a test channel's name, by the rule of
# bootstrap/shared/channel_name.hpp (is_channel_name): 1 to 32 ASCII letters, digits and "-",
# and not "stable", the settings block's name of the main channel. It becomes a folder of the
# server's mossgate/channels/ and of the player's cache folder's name (Mossgate-<channel>).
function(mossgate_check_channel setting channel)
  string(CONCAT hint "give 1 to 32 letters, digits or \"-\", such as beta or rc-2, or leave "
         "it unset for the main channel")
  string(LENGTH "${channel}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "${setting} is empty; ${hint} (cmake -U ${setting})")
  endif()
  if(length GREATER 32)
    message(FATAL_ERROR "${setting} \"${channel}\" has ${length} characters, more than 32; "
                        "${hint}")
  endif()
  if(NOT channel MATCHES "^[A-Za-z0-9-]+$")
    message(FATAL_ERROR "${setting} \"${channel}\" holds a character other than an ASCII "
                        "letter, a digit or \"-\"; ${hint}")
  endif()
  if(channel STREQUAL "stable")
    message(FATAL_ERROR "${setting} \"stable\" is the main channel's name; ${hint}")
  endif()
endfunction()

# mossgate_check_build_settings(<host> <ca_bundle> <public_key> <default_host_check>): every
# check above under the settings' own names, then the refusal or warning for a host left at
# its default. Sets MOSSGATE_SETTINGS_SUMMARY in the caller: what goes into the executable.
function(mossgate_check_build_settings host ca_bundle public_key default_host_check)
  if(NOT default_host_check IN_LIST MOSSGATE_DEFAULT_HOST_CHECKS)
    message(FATAL_ERROR "MOSSGATE_DEFAULT_HOST_CHECK \"${default_host_check}\" is not one of "
                        "ERROR, WARNING, OFF")
  endif()
  mossgate_check_server_host(MOSSGATE_SERVER_HOST "${host}")
  mossgate_check_ca_bundle(MOSSGATE_CA_BUNDLE "${ca_bundle}" certificate_count)
  mossgate_decode_public_keys(MOSSGATE_PACKAGE_PUBLIC_KEY "${public_key}" key_ids keys)
  if(host STREQUAL MOSSGATE_DEFAULT_SERVER_HOST AND NOT default_host_check STREQUAL "OFF")
    string(CONCAT text "MOSSGATE_SERVER_HOST is left at its default, ${host}: this "
           "bootstrapper reaches only a server on the player's own machine. Set it to your "
           "distribution server (-DMOSSGATE_SERVER_HOST=updates.example.com), or build with the "
           "demo or a test preset.")
    if(default_host_check STREQUAL "ERROR")
      message(FATAL_ERROR "${text}")
    endif()
    message(WARNING "${text}")
  endif()

  if(ca_bundle STREQUAL "")
    set(ca_text "the system's store")
  elseif(certificate_count EQUAL 1)
    set(ca_text "${ca_bundle} (1 certificate)")
  else()
    set(ca_text "${ca_bundle} (${certificate_count} certificates)")
  endif()
  list(LENGTH key_ids key_count)
  if(key_count EQUAL 0)
    set(key_text "key: none (packages are not signed)")
  elseif(key_count EQUAL 1)
    set(key_text "key: key id ${key_ids}")
  else()
    list(JOIN key_ids ", " key_ids)
    set(key_text "keys: key ids ${key_ids}")
  endif()
  string(CONCAT summary "Mossgate bootstrapper: server ${host}; trusted certificates: "
         "${ca_text}; package ${key_text}")
  set(MOSSGATE_SETTINGS_SUMMARY "${summary}" PARENT_SCOPE)
endfunction()

# _mossgate_openssl_x509(<pem_file> <out_text> <out_code> <argument>...): openssl x509 -noout
# over one certificate, its output and exit code.
function(_mossgate_openssl_x509 pem_file out_text out_code)
  execute_process(COMMAND "${MOSSGATE_OPENSSL}" x509 -noout -in "${pem_file}" ${ARGN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE text RESULT_VARIABLE code)
  string(STRIP "${text}" text)
  set(${out_text} "${text}" PARENT_SCOPE)
  set(${out_code} "${code}" PARENT_SCOPE)
endfunction()

# mossgate_check_release_ca_bundle(<setting> <file>): each certificate of the bundle, read by
# openssl, must be an authority's (basicConstraints CA:TRUE) and still valid; one that expires
# within a year draws a warning. The bootstrapper trusts exactly these until players have a new
# build, so an expired one or a server's own certificate would lock every player out.
function(mossgate_check_release_ca_bundle setting file)
  if(file STREQUAL "")
    return()
  endif()
  find_program(MOSSGATE_OPENSSL openssl)
  if(NOT MOSSGATE_OPENSSL)
    message(FATAL_ERROR "${setting}: the release checks read the certificates with openssl, "
                        "which is not installed (Debian: apt-get install openssl)")
  endif()
  file(READ "${file}" text)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----" blocks
         "${text}")
  list(LENGTH blocks count)
  set(pem "${CMAKE_CURRENT_BINARY_DIR}/.mossgate-release-check.pem")
  set(index 0)
  foreach(block IN LISTS blocks)
    math(EXPR index "${index} + 1")
    file(WRITE "${pem}" "${block}\n")
    _mossgate_openssl_x509("${pem}" subject code -subject)
    _mossgate_openssl_x509("${pem}" end_date code -enddate)
    string(REGEX REPLACE "^notAfter=" "" end_date "${end_date}")
    string(REGEX REPLACE "^subject=" "" subject "${subject}")
    _mossgate_openssl_x509("${pem}" constraints code -ext basicConstraints)
    _mossgate_openssl_x509("${pem}" unused expired -checkend 0)
    # 365 days, in seconds.
    _mossgate_openssl_x509("${pem}" unused expiring -checkend 31536000)
    file(REMOVE "${pem}")
    set(what "${setting} \"${file}\": certificate ${index} of ${count} (${subject})")
    if(NOT constraints MATCHES "CA:TRUE")
      message(FATAL_ERROR "${what} is not a certificate authority's (no basicConstraints "
                          "CA:TRUE): it looks like a server's own certificate. Give the "
                          "certificate of the authority that issued the server's certificate "
                          "(ca.pem from scripts/pki.sh), not the server's")
    endif()
    if(NOT expired EQUAL 0)
      message(FATAL_ERROR "${what} expired on ${end_date}: a bootstrapper that trusts it can "
                          "reach no server. Remove it from the bundle, or give the authority's "
                          "renewed certificate (or a new authority's, with the server's "
                          "certificate issued by it)")
    endif()
    if(NOT expiring EQUAL 0)
      message(WARNING "${what} expires on ${end_date}, within a year: from then on the "
                      "bootstrappers built with it reach no server. Make a new authority now and "
                      "put its certificate into this bundle beside the old one, so that players "
                      "have a build that trusts it before the old one ends (a new authority "
                      "needs a new bootstrapper build)")
    endif()
  endforeach()
endfunction()

# mossgate_check_release_settings(<ca_bundle> <public_key> <allow_unsigned>): what a build for
# players must have beyond what any build checks. Test and demo builds leave these checks off.
function(mossgate_check_release_settings ca_bundle public_key allow_unsigned)
  if(public_key STREQUAL "" AND NOT allow_unsigned)
    message(FATAL_ERROR "MOSSGATE_PACKAGE_PUBLIC_KEY is empty: this bootstrapper would install "
                        "any package the server (or whoever controls it) serves. Give the second "
                        "line of your minisign .pub file (-DMOSSGATE_PACKAGE_PUBLIC_KEY=RWQ...), "
                        "or -DMOSSGATE_ALLOW_UNSIGNED_PACKAGES=ON to build without package "
                        "signatures on purpose")
  endif()
  mossgate_check_release_ca_bundle(MOSSGATE_CA_BUNDLE "${ca_bundle}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED MOSSGATE_SERVER_HOST)
    set(MOSSGATE_SERVER_HOST "${MOSSGATE_DEFAULT_SERVER_HOST}")
  endif()
  if(NOT DEFINED MOSSGATE_DEFAULT_HOST_CHECK)
    set(MOSSGATE_DEFAULT_HOST_CHECK WARNING)
  endif()
  if(DEFINED MOSSGATE_BOOTSTRAPPER_VERSION)
    mossgate_check_bootstrapper_version(MOSSGATE_BOOTSTRAPPER_VERSION
                                        "${MOSSGATE_BOOTSTRAPPER_VERSION}" file_version)
    message(STATUS "Mossgate bootstrapper version ${MOSSGATE_BOOTSTRAPPER_VERSION} "
                   "(file version ${file_version})")
  endif()
  mossgate_check_build_settings("${MOSSGATE_SERVER_HOST}" "${MOSSGATE_CA_BUNDLE}"
                                "${MOSSGATE_PACKAGE_PUBLIC_KEY}" "${MOSSGATE_DEFAULT_HOST_CHECK}")
  if(MOSSGATE_RELEASE_CHECKS)
    mossgate_check_release_settings("${MOSSGATE_CA_BUNDLE}" "${MOSSGATE_PACKAGE_PUBLIC_KEY}"
                                    "${MOSSGATE_ALLOW_UNSIGNED_PACKAGES}")
  endif()
  message(STATUS "${MOSSGATE_SETTINGS_SUMMARY}")
endif()
