# What `cmake --install` gives: the library, its headers, a pkg-config file and a CMake package. The last two find the
# rest relative to themselves, so the prefix can be chosen at installation.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrune)
install(TARGETS kestrune EXPORT Kestrune INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kestrune TYPE INCLUDE)

install(EXPORT Kestrune NAMESPACE Kestrune:: FILE KestruneConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(KestruneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestruneConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH headers_from_libraries ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrune.pc.in kestrune.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrune.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
