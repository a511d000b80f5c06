# Precompiled headers: the Qt, standard library and GoogleTest headers that nearly every source
# includes are parsed once instead of once per source. Libraries and programs share one of Qt
# Core's headers (those with windows read Qt Widgets' headers themselves: a third precompiled
# header would weigh more than the time it saves); tests and benchmarks share one with Qt
# Widgets and GoogleTest. The fuzz build (clang, instrumented) keeps plain compiles.
set(ZEL_PCH_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QList>
                 <QLocale> <QObject> <QProcess> <QString> <QStringList> <QThread> <QVariant>
                 <algorithm> <functional> <memory> <optional> <vector>)
set(ZEL_PCH_TESTS ${ZEL_PCH_CORE} <QApplication> <QCheckBox> <QDialog> <QHBoxLayout> <QLabel>
                  <QLineEdit> <QPlainTextEdit> <QPushButton> <QVBoxLayout> <QWidget> <gtest/gtest.h>)

# Each precompiled header is made by a target of its own and reused by every target of its kind:
# one takes a hundred megabytes or more, so one for each target would outweigh the rest of the
# build.
function(zel_pch_host name)
  set(source ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The sources of this target are its precompiled headers.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

# Gives every C++ library and program defined in `dir` and below the precompiled headers of its
# kind.
function(zel_precompile_headers dir)
  if(NOT TARGET zel_pch_core)
    zel_pch_host(zel_pch_core Qt6::Core)
    target_precompile_headers(zel_pch_core PRIVATE ${ZEL_PCH_CORE})
    zel_pch_host(zel_pch_tests Qt6::Widgets GTest::gtest)
    target_precompile_headers(zel_pch_tests PRIVATE ${ZEL_PCH_TESTS})
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    if(target MATCHES "^zel_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    # Qt's headers read without its keywords (beside GLib's) are another header: such a target
    # compiles plainly.
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(definitions AND "QT_NO_KEYWORDS" IN_LIST definitions)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links AND ("GTest::gtest" IN_LIST links OR "zel_testsupport" IN_LIST links))
      target_precompile_headers(${target} REUSE_FROM zel_pch_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM zel_pch_core)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    zel_precompile_headers(${child})
  endforeach()
endfunction()
