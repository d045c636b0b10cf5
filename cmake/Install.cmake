# Install rules and package files: the shared library (with its VERSION and
# SOVERSION links, or the DLL with its import library and .def file), the
# public headers under include/ResourceModule2/, resmod with its man page and
# bash completion, the exported targets
# ResourceModule2::*, the package config and version files, ResourceModule2.pc,
# and the licence, the changelog and the host guide.
include(CMakePackageConfigHelpers)

set(RM2_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ResourceModule2)

install(TARGETS ResourceModule2 EXPORT ResourceModule2Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ResourceModule2 ${RM2_GENERATED_INCLUDE}/ResourceModule2
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
if(WIN32)
  install(FILES ${RM2_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/docs/host.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET resmod)
  install(TARGETS resmod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/resmod
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
if(TARGET resmod_man)
  install(FILES ${PROJECT_BINARY_DIR}/tools/resmod.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT ResourceModule2Targets NAMESPACE ResourceModule2:: DESTINATION ${RM2_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ResourceModule2Config.cmake.in
                              ${PROJECT_BINARY_DIR}/ResourceModule2Config.cmake INSTALL_DESTINATION ${RM2_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ResourceModule2ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ResourceModule2Config.cmake ${PROJECT_BINARY_DIR}/ResourceModule2ConfigVersion.cmake
        DESTINATION ${RM2_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so that the installed tree can
# be moved.
file(RELATIVE_PATH RM2_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH RM2_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
string(REGEX REPLACE "/$" "" RM2_PC_PREFIX "${RM2_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ResourceModule2.pc.in ${PROJECT_BINARY_DIR}/ResourceModule2.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ResourceModule2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
