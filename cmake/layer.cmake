# quillory_layer(<name> SOURCES <files> DEPENDS <layers> PUBLIC <libs> PRIVATE <libs>)
# The static library of one layer. DEPENDS names the layer below, PUBLIC the libraries
# that the layer's own headers show, PRIVATE the ones only its sources use. A layer with
# no sources yet is an interface target that only passes its dependencies on, so the
# targets above it can name it already.
function(quillory_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;DEPENDS;PUBLIC;PRIVATE")
  if(layer_SOURCES)
    add_library(${name} STATIC ${layer_SOURCES})
    target_link_libraries(${name} PUBLIC quillory_settings ${layer_DEPENDS} ${layer_PUBLIC}
      PRIVATE ${layer_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE quillory_settings ${layer_DEPENDS} ${layer_PUBLIC})
  endif()
endfunction()
