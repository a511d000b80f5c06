# The program's resources (string tables, the resource-string map, the build identifier, the
# version block and the stored forms) are generated from the sources into one .res image, which every
# executable carries as its ELF section ".zelres". Test programs carry an image that also
# holds the resource strings the tests declare.

file(GLOB_RECURSE ZEL_RESOURCE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
file(GLOB_RECURSE ZEL_TEST_RESOURCE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.h)

set(ZEL_RES_DIR ${CMAKE_BINARY_DIR}/generated)

function(zel_generate_resources name)
  cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;DEPENDS;RESOURCES;FORMS" ${ARGN})
  set(res ${ZEL_RES_DIR}/${name}.res)
  set(asm ${ZEL_RES_DIR}/${name}.S)
  set(src_args)
  foreach(dir ${ARG_SOURCE_DIRS})
    list(APPEND src_args --src ${dir})
  endforeach()
  set(file_deps)
  foreach(resource ${ARG_RESOURCES})
    list(APPEND src_args --resource ${resource})
    string(REGEX REPLACE "^[^,]*,[^,]*," "" file ${resource})
    list(APPEND file_deps ${file})
  endforeach()
  foreach(form ${ARG_FORMS})
    list(APPEND src_args --form ${form})
    list(APPEND file_deps ${form})
  endforeach()
  add_custom_command(
    OUTPUT ${res} ${asm}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/zelres.py
            ${src_args}
            --version ${PROJECT_VERSION}
            --product ${PROJECT_NAME}
            --res ${res}
            --asm ${asm}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/zelres.py ${ARG_DEPENDS} ${file_deps}
    COMMENT "Generating resources ${name}.res"
    VERBATIM)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${res})
  add_library(${name}_obj OBJECT ${asm})
endfunction()

# Resources kept as files: the automation interface's description (type library number 1)
# and the program's icon in each bitmap size (named by its size).
set(ZEL_FILE_RESOURCES TYPELIB,1,${CMAKE_SOURCE_DIR}/data/Sealpost.ISealpostApp.xml)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND ZEL_FILE_RESOURCES APPICON,${size},${CMAKE_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/sealpost.png)
endforeach()

# The stored forms of the program's windows, kept as text; each becomes the RCDATA resource
# "T" + the form's name in upper case, in the binary form stream.
file(GLOB ZEL_FORM_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/Sealpost/ui/forms/*.dfm)

zel_generate_resources(Sealpost SOURCE_DIRS ${CMAKE_SOURCE_DIR}/src DEPENDS ${ZEL_RESOURCE_SOURCES}
                       RESOURCES ${ZEL_FILE_RESOURCES} FORMS ${ZEL_FORM_RESOURCES})
zel_generate_resources(SealpostTests SOURCE_DIRS ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
                       DEPENDS ${ZEL_RESOURCE_SOURCES} ${ZEL_TEST_RESOURCE_SOURCES}
                       RESOURCES ${ZEL_FILE_RESOURCES} FORMS ${ZEL_FORM_RESOURCES})

# zel_embed_resources(<target> [TESTS])
function(zel_embed_resources target)
  set(name Sealpost)
  if("TESTS" IN_LIST ARGN)
    set(name SealpostTests)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${name}_obj>)
  add_dependencies(${target} ${name}_obj)
endfunction()
