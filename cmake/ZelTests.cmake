include(GoogleTest)

# zel_add_tests(<label> LIBS <libs...>)
# The test_*.cpp files of the calling folder become one test program, <folder>_tests, linked
# with GoogleTest and the given libraries (one program a folder: each links the whole stack, so
# fewer programs build much faster); its tests are registered with CTest one by one under the
# label, and each still runs in a process of its own.
function(zel_add_tests label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} zel_testsupport GTest::gtest GTest::gmock)
  zel_embed_resources(${target} TESTS)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
