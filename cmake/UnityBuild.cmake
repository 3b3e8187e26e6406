# Unity builds: a folder's files compiled a few at a time as one file that includes them, so that
# the headers they share are parsed, and their templates instantiated, once per batch.

# X11's and GTK's headers define macros (Status, None, Success, Bool...) that would rename what the
# files after them in a unity file declare, so a file that includes them is compiled alone.
function(dorv_compile_toolkit_files_alone)
  foreach(folder IN LISTS ARGN)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE path)
        # Sources the build writes (the packed asset tables) are data and do not exist yet.
        if(NOT EXISTS ${path})
          continue()
        endif()
        file(STRINGS ${path} toolkit REGEX "#include [<\"](X11/|gtk/|gdk/|webkit2/|support/x11_test_display\\.h|platform/x11_|shell/webkit/toolkit\\.h|jsc/)")
        if(toolkit)
          set_source_files_properties(${path} DIRECTORY ${folder} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
