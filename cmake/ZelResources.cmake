# The program's resources (string tables, the resource-string map, the build identifier and
# the version block) are generated from the sources into one .res image, which every
# executable carries as its ELF section ".zelres".

file(GLOB_RECURSE ZEL_RESOURCE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)

set(ZEL_RES_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZEL_RES_FILE ${ZEL_RES_DIR}/Sealpost.res)
set(ZEL_RES_ASM ${ZEL_RES_DIR}/zelres.S)

add_custom_command(
  OUTPUT ${ZEL_RES_FILE} ${ZEL_RES_ASM}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/zelres.py
          --src ${CMAKE_SOURCE_DIR}/src
          --version ${PROJECT_VERSION}
          --product ${PROJECT_NAME}
          --res ${ZEL_RES_FILE}
          --asm ${ZEL_RES_ASM}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/zelres.py ${ZEL_RESOURCE_SOURCES}
  COMMENT "Generating the program's resources"
  VERBATIM)

set_source_files_properties(${ZEL_RES_ASM} PROPERTIES OBJECT_DEPENDS ${ZEL_RES_FILE})
add_library(zel_resources_obj OBJECT ${ZEL_RES_ASM})

function(zel_embed_resources target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:zel_resources_obj>)
  add_dependencies(${target} zel_resources_obj)
endfunction()
