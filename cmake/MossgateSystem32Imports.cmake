# The bootstrapper's imports that are not KnownDLLs (Windows looks for those in the program's
# folder first, where a web page can drop a file into Downloads) are delay-loaded: nothing of
# them loads before main, whose first call restricts every later DLL search of the process to
# System32 (SetDefaultDllDirectories). MinGW's import libraries are rewritten as delay-import
# libraries of the same names in one folder that the link searches first, so every `-lname`,
# the program's own and libcurl's, takes them. See docs/windows.md.
set(MOSSGATE_DELAYED_DLLS
  bcrypt:bcrypt.dll comctl32:COMCTL32.dll crypt32:CRYPT32.dll iphlpapi:IPHLPAPI.DLL oleacc:OLEACC.dll
  secur32:Secur32.dll uxtheme:UxTheme.dll winhttp:WINHTTP.dll)

function(mossgate_delayed_system_imports target)
  if(NOT WIN32)
    return()
  endif()
  if(MSVC)
    # The same with Microsoft's linker (not exercised here): its own delay-loading, and the
    # load config's DependentLoadFlags for what Windows 10 1607 and later load statically.
    foreach(entry ${MOSSGATE_DELAYED_DLLS})
      string(REGEX REPLACE "^[^:]*:" "" dll "${entry}")
      target_link_options(${target} PRIVATE /DELAYLOAD:${dll})
    endforeach()
    target_link_options(${target} PRIVATE /DEPENDENTLOADFLAG:0x800)
    target_link_libraries(${target} PRIVATE delayimp)
    return()
  endif()
  set(folder ${CMAKE_BINARY_DIR}/delay-imports)
  if(NOT TARGET mossgate_delay_imports)
    set(outputs "")
    foreach(entry ${MOSSGATE_DELAYED_DLLS})
      string(REPLACE ":" ";" parts "${entry}")
      list(GET parts 0 lib)
      list(GET parts 1 dll)
      find_library(MOSSGATE_IMPORT_LIBRARY_${lib} NAMES lib${lib}.a REQUIRED NO_CACHE)
      add_custom_command(OUTPUT ${folder}/lib${lib}.a
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/make_delay_import.py ${CMAKE_NM}
                ${CMAKE_DLLTOOL} ${MOSSGATE_IMPORT_LIBRARY_${lib}} ${dll} ${folder}/lib${lib}.a
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_delay_import.py
                ${MOSSGATE_IMPORT_LIBRARY_${lib}}
        VERBATIM)
      list(APPEND outputs ${folder}/lib${lib}.a)
    endforeach()
    add_custom_target(mossgate_delay_imports DEPENDS ${outputs})
    set_property(GLOBAL PROPERTY MOSSGATE_DELAY_IMPORT_LIBRARIES ${outputs})
  endif()
  get_property(libraries GLOBAL PROPERTY MOSSGATE_DELAY_IMPORT_LIBRARIES)
  add_dependencies(${target} mossgate_delay_imports)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libraries})
  target_link_directories(${target} BEFORE PRIVATE ${folder})
endfunction()
