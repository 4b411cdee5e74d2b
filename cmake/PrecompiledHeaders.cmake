# Precompiled headers. A compile here spends much of its time parsing the same library headers
# again (nlohmann/json's in every runtime file, Qt's and GoogleTest's in every launcher test), and
# a cold build on two cores compiles some four hundred files. Every C++ target gets these headers
# precompiled, and the targets that use the same libraries share one precompiled header
# (REUSE_FROM), so that each set is compiled once per build. The sets follow what a target compiles
# with (the targets it links and those they pass on): GoogleTest, which Qt modules, and Asio.
#
# A source file that must include a header before these (GLib's, whose `signals` field Qt's
# keyword would rename) sets SKIP_PRECOMPILE_HEADERS.

set(orvane_pch_headers
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
    <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread>
    <utility> <vector> <nlohmann/json.hpp>)
set(orvane_pch_headers_GTest <gtest/gtest.h> <gmock/gmock.h>)
set(orvane_pch_headers_Qt6Core <QCoreApplication> <QObject> <QString> <QStringList> <QTimer>
    <QVariant>)
set(orvane_pch_headers_Qt6Gui <QColor> <QGuiApplication> <QImage> <QPainter>)
set(orvane_pch_headers_Qt6Widgets <QApplication> <QLabel> <QWidget>)
set(orvane_pch_headers_Asio
    <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp>
    <asio/io_context.hpp> <asio/post.hpp> <asio/steady_timer.hpp> <asio/strand.hpp>
    <asio/use_awaitable.hpp>)
# Qt's test headers are left out: they read macros that differ from folder to folder
# (QT_TESTCASE_BUILDDIR), which would make a shared precompiled header invalid.
set(orvane_pch_libraries GTest Qt6Core Qt6Gui Qt6Widgets Asio)
set(orvane_pch_targets_Standard)
set(orvane_pch_targets_GTest GTest::gtest GTest::gmock)
set(orvane_pch_targets_Qt6Core Qt6::Core)
set(orvane_pch_targets_Qt6Gui Qt6::Gui)
set(orvane_pch_targets_Qt6Widgets Qt6::Widgets)
# Asio has no target of its own: the computers service's library is the one whose headers use it.
set(orvane_pch_targets_Asio computers_core)

# The targets whose usage requirements `target` compiles with: those it links, and those they
# pass on to it.
function(orvane_linked_targets target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    set(links)
    if(current STREQUAL target)
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    # A static library's private links come as $<LINK_ONLY:...>: they give its users nothing to
    # compile with, so they do not choose a set.
    foreach(link IN LISTS links)
      if(NOT link MATCHES "^\\$<LINK_ONLY:")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Which precompiled-header set a target uses: the libraries of orvane_pch_libraries it links.
function(orvane_pch_set target out)
  orvane_linked_targets(${target} linked)
  set(libraries)
  foreach(library IN LISTS orvane_pch_libraries)
    list(GET orvane_pch_targets_${library} 0 name)
    if(name IN_LIST linked)
      list(APPEND libraries ${library})
    endif()
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

function(orvane_targets_below folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    orvane_targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The target that compiles a set's precompiled header: an object library of one empty file that
# links only the set's libraries, so that what it defines is what every user of the set defines
# too (a user may define more, where the headers do not read it).
function(orvane_pch_donor set_name libraries out)
  set(donor orvane_${set_name})
  if(NOT TARGET ${donor})
    set(stub ${PROJECT_BINARY_DIR}/pch/${donor}.cpp)
    file(CONFIGURE OUTPUT ${stub} CONTENT "// Compiles the precompiled header of ${donor}.\n")
    add_library(${donor} OBJECT ${stub})
    target_link_libraries(${donor} PRIVATE nlohmann_json::nlohmann_json)
    set(headers ${orvane_pch_headers})
    foreach(library IN LISTS libraries)
      # The libraries' own usage requirements (Qt's definitions and code model); a target of
      # ours only marks who uses a header-only library, and linking it would make a cycle.
      foreach(linked IN LISTS orvane_pch_targets_${library})
        get_target_property(imported ${linked} IMPORTED)
        if(imported)
          target_link_libraries(${donor} PRIVATE ${linked})
        endif()
      endforeach()
      list(APPEND headers ${orvane_pch_headers_${library}})
    endforeach()
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  set(${out} ${donor} PARENT_SCOPE)
endfunction()

# Gives every C++ target under `folder` the precompiled header of its set. Qt's targets are
# position independent (Qt requires it) and the others are not, and a precompiled header serves
# only compiles with the same code model: the sets keep them apart, as Qt is in the set's name.
function(orvane_precompile_headers folder)
  # Qt is found in the launcher's folders, where this folder cannot see its targets: every module
  # any target links is found again here, so that the sets see which targets link Qt.
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Concurrent TextToSpeech Svg
               Test)
  orvane_targets_below(${folder} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target MATCHES "^orvane_pch")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    orvane_pch_set(${target} libraries)
    if(NOT libraries)
      set(libraries Standard)
    endif()
    string(REPLACE ";" "_" set_name "pch_${libraries}")
    orvane_pch_donor(${set_name} "${libraries}" donor)
    target_precompile_headers(${target} REUSE_FROM ${donor})
    # g++ 12 reports false out-of-bounds copies inside std::string (char_traits.h) in some files
    # once the standard headers come precompiled, though not when they are parsed, even with
    # -Wsystem-headers: that warning would stop the build on files that are correct.
    target_compile_options(${target} PRIVATE -Wno-array-bounds)
  endforeach()
endfunction()
