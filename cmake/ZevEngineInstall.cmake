# Installation of the engine: the static library of each layer, its public headers under
# include/zevengine (included as "engine/base/...", "engine/components/..."), the CMake
# package ZevEngine and the pkg-config file zevengine.pc, and the database tool.
include(CMakePackageConfigHelpers)

set(ZEV_PACKAGE_DIR lib/cmake/ZevEngine)
install(TARGETS zev_base zev_os zev_codecs zev_pagecache zev_catalogue zev_values zev_pages
                zev_managers zev_cursors zev_dataset zev_components zev_tables EXPORT ZevEngineTargets ARCHIVE DESTINATION lib)
if(ZEV_SHARED)
  install(TARGETS zevengine EXPORT ZevEngineTargets LIBRARY DESTINATION lib)
  set(ZEV_PC_LIBS "-L\${libdir} -lzevengine")
else()
  set(ZEV_PC_LIBS "-L\${libdir} -lzev_components -lzev_dataset -lzev_cursors -lzev_managers \
-lzev_pages -lzev_values -lzev_catalogue -lzev_pagecache -lzev_codecs -lzev_os -lzev_base -lbz2")
endif()
install(TARGETS zevtool RUNTIME DESTINATION bin)
include(${PROJECT_SOURCE_DIR}/engine/PublicHeaders.cmake)
foreach(header IN LISTS ZEV_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/engine/${header}
          DESTINATION include/zevengine/engine/${folder})
endforeach()
install(EXPORT ZevEngineTargets NAMESPACE ZevEngine:: DESTINATION ${ZEV_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZevEngineConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZevEngineConfig.cmake
                              INSTALL_DESTINATION ${ZEV_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZevEngineConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZevEngineConfig.cmake
              ${PROJECT_BINARY_DIR}/ZevEngineConfigVersion.cmake
        DESTINATION ${ZEV_PACKAGE_DIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/zevengine.pc.in ${PROJECT_BINARY_DIR}/zevengine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zevengine.pc DESTINATION lib/pkgconfig)
