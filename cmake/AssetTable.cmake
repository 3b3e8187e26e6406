# dorv_add_asset_table(TARGET <library> INPUT_DIR <folder> FUNCTION <name> NAMESPACE <namespace>
#                      HEADER <header-name.h> DEPENDS <files or targets...>)
#
# Packs every file under INPUT_DIR into a static library: HEADER declares
# `const dorv::config::StaticAssetTable& <NAMESPACE>::<FUNCTION>()`, and the library's include folder
# is the generated one. The table is regenerated when the packer or anything in DEPENDS changes; name
# the stamp file of whatever fills INPUT_DIR there, since the folder's contents are only known when
# the build runs.
include_guard(GLOBAL)

function(dorv_add_asset_table)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;INPUT_DIR;FUNCTION;NAMESPACE;HEADER" "DEPENDS")
  foreach(required TARGET INPUT_DIR FUNCTION HEADER)
    if(NOT arg_${required})
      message(FATAL_ERROR "dorv_add_asset_table: ${required} is required")
    endif()
  endforeach()
  if(NOT TARGET dorv-asset-pack OR NOT TARGET dorv_asset_table)
    message(FATAL_ERROR "dorv_add_asset_table: the targets dorv-asset-pack (tools/) and "
                        "dorv_asset_table (src/config/) must be defined first")
  endif()

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}-generated)
  set(out_source ${out_dir}/${arg_TARGET}.cpp)
  set(out_header ${out_dir}/${arg_HEADER})
  add_custom_command(
    OUTPUT ${out_source} ${out_header}
    COMMAND dorv-asset-pack ${arg_INPUT_DIR} ${out_source} ${out_header} ${arg_FUNCTION} ${arg_NAMESPACE}
    DEPENDS dorv-asset-pack ${arg_DEPENDS}
    COMMENT "Packing the assets of ${arg_INPUT_DIR} into ${arg_TARGET}"
    VERBATIM)
  add_library(${arg_TARGET} STATIC ${out_source} ${out_header})
  target_include_directories(${arg_TARGET} PUBLIC ${out_dir})
  target_link_libraries(${arg_TARGET} PUBLIC dorv_asset_table)
  set_target_properties(${arg_TARGET} PROPERTIES DORV_ASSET_INPUT_DIR ${arg_INPUT_DIR})
endfunction()
