# libical and ICU's common library for the bridge and the text helpers, as interface targets:
# a program that sets the target property ORVANE_STATIC_CALENDAR links them from the archives
# Debian ships (libical-dev, libicu-dev), every other program as shared libraries. A program
# started for every request pays for each shared library it loads (ICU's alone are thousands of
# relocations), while tests and the launcher share the one copy that Qt and libical load anyway.

pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET GLOBAL libical)

function(orvane_import_archive target file)
  find_library(${target}_ARCHIVE NAMES ${file} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_ARCHIVE}
                                             INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

orvane_import_archive(orvane_archive_icudata libicudata.a)
orvane_import_archive(orvane_archive_icuuc libicuuc.a orvane_archive_icudata ${CMAKE_DL_LIBS}
                      Threads::Threads)
orvane_import_archive(orvane_archive_icui18n libicui18n.a orvane_archive_icuuc)
orvane_import_archive(orvane_archive_ical libical.a orvane_archive_icui18n orvane_archive_icuuc m)

set(static_calendar "$<BOOL:$<TARGET_PROPERTY:ORVANE_STATIC_CALENDAR>>")
add_library(orvane_icu_uc INTERFACE)
target_link_libraries(orvane_icu_uc INTERFACE
                      "$<IF:${static_calendar},orvane_archive_icuuc,ICU::uc>")
add_library(orvane_libical INTERFACE)
target_link_libraries(orvane_libical INTERFACE
                      "$<IF:${static_calendar},orvane_archive_ical,PkgConfig::LIBICAL>")
target_include_directories(orvane_libical INTERFACE ${LIBICAL_INCLUDE_DIRS})
