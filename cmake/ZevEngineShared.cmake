# The engine as one shared library, libzevengine.so.<version> with the SONAME of its major
# version. What it exports is marked on the declarations themselves: the classes and free
# functions of the installed headers carry ZEV_EXPORT (engine/base/ZEVExport.h) and the
# engine's objects are compiled with hidden visibility (engine/CMakeLists.txt). The version
# script puts the exported names under the major version's node and keeps the library's own
# copies of other libraries' templates (std::vector<int>...) out of its exports.
set(ZEV_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/zevengine.map)
file(WRITE ${ZEV_VERSION_SCRIPT}
     "ZEVENGINE_${PROJECT_VERSION_MAJOR} {\n  global:\n    extern \"C++\" {\n"
     "      zev::*;\n      vtable?for?zev::*;\n      typeinfo?for?zev::*;\n"
     "      typeinfo?name?for?zev::*;\n      *thunk?to?zev::*;\n    };\n  local: *;\n};\n")

set(ZEV_LAYER_OBJECTS "")
foreach(layer zev_base zev_os zev_codecs zev_pagecache zev_catalogue zev_values zev_pages zev_managers zev_cursors zev_dataset zev_components)
  list(APPEND ZEV_LAYER_OBJECTS $<TARGET_OBJECTS:${layer}>)
endforeach()
add_library(zevengine SHARED ${ZEV_LAYER_OBJECTS})
# ICU, Crypto++, zlib and bzip2 come with the base and codec layers (whose archives add nothing
# more: their objects are in already).
target_link_libraries(zevengine PRIVATE zev_codecs)
target_link_options(zevengine PRIVATE "-Wl,--version-script=${ZEV_VERSION_SCRIPT}"
                    "-Wl,--no-undefined")
set_target_properties(zevengine PROPERTIES VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR}
                                           LINK_DEPENDS ${ZEV_VERSION_SCRIPT})
target_include_directories(zevengine INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                               $<INSTALL_INTERFACE:include/zevengine>)
target_compile_features(zevengine INTERFACE cxx_std_20)
