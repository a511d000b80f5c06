include(GoogleTest)

# zel_add_tests(<folder-name> LIBS <libs...>)
# Every test_*.cpp in the calling folder becomes one test program linked with GoogleTest
# and the given libraries; its tests are registered with CTest under the folder's label.
function(zel_add_tests label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${label}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} zel_testsupport GTest::gtest GTest::gmock)
    zel_embed_resources(${target} TESTS)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
