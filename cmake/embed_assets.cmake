# velmora_embed_assets(<target> <dist_dir> [DEPENDS <file or target>...])
# Generates, at build time, the source that defines assets::embedded_table() from every file under <dist_dir>
# and adds it to <target>. The files found at configure time are dependencies; a front-end that is itself
# built during the build passes what produces it (its stamp file or target) under DEPENDS.
function(velmora_embed_assets target dist_dir)
  cmake_parse_arguments(PARSE_ARGV 2 EMBED "" "" "DEPENDS")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dist_dir}/*)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_assets.cpp)
  # The cross build has no target of the tool; it names the embedder that it builds for the build machine.
  if(NOT VELMORA_EMBEDDER)
    set(VELMORA_EMBEDDER embed-assets)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VELMORA_EMBEDDER} ${dist_dir} ${output}
    DEPENDS ${VELMORA_EMBEDDER} ${files} ${EMBED_DEPENDS}
    COMMENT "Embedding the front-end in ${dist_dir} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  if(TARGET velmora_host_embedder)
    add_dependencies(${target} velmora_host_embedder)
  endif()
endfunction()
