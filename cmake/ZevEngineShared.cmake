# The engine as one shared library, libzevengine.so.<version> with the SONAME of its major
# version: the objects of every layer library, exporting only the names of the public headers
# (engine/PublicNames.txt), every other symbol local to the library.
file(STRINGS ${PROJECT_SOURCE_DIR}/engine/PublicNames.txt ZEV_PUBLIC_NAMES REGEX "^[A-Za-z]")
# A version script's patterns are globs without spaces or brackets, so "?" stands for either: a
# free function is its name and one more character (its bracket) then anything; a class is its
# members, vtable, type information and thunks; a class template its name followed by anything.
set(patterns "")
foreach(entry IN LISTS ZEV_PUBLIC_NAMES)
  string(REGEX REPLACE "(\\(\\)|<>)$" "" name "${entry}")
  foreach(qualified ${name} zev::${name})
    if(entry MATCHES "\\(\\)$")
      set(forms "${qualified}?*")
    elseif(entry MATCHES "<>$")
      set(forms "${qualified}?*" "vtable?for?${qualified}?*" "typeinfo?for?${qualified}?*"
                "typeinfo?name?for?${qualified}?*" "*thunk?to?${qualified}?*")
    else()
      set(forms "${qualified}::*" "vtable?for?${qualified}" "typeinfo?for?${qualified}"
                "typeinfo?name?for?${qualified}" "*thunk?to?${qualified}::*")
    endif()
    foreach(form IN LISTS forms)
      string(APPEND patterns "      ${form};\n")
    endforeach()
  endforeach()
endforeach()
set(ZEV_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/zevengine.map)
file(WRITE ${ZEV_VERSION_SCRIPT}
     "ZEVENGINE_${PROJECT_VERSION_MAJOR} {\n  global:\n    extern \"C++\" {\n${patterns}    };\n"
     "  local: *;\n};\n")

set(ZEV_LAYER_OBJECTS "")
foreach(layer zev_storage zev_values zev_dataset zev_pages zev_managers zev_cursors zev_components)
  list(APPEND ZEV_LAYER_OBJECTS $<TARGET_OBJECTS:${layer}>)
endforeach()
add_library(zevengine SHARED ${ZEV_LAYER_OBJECTS})
# ICU, Crypto++, zlib and bzip2 come with the storage layer (whose archive adds nothing more: its
# objects are in already).
target_link_libraries(zevengine PRIVATE zev_storage)
target_link_options(zevengine PRIVATE "-Wl,--version-script=${ZEV_VERSION_SCRIPT}"
                    "-Wl,--no-undefined")
set_target_properties(zevengine PROPERTIES VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR}
                                           LINK_DEPENDS ${ZEV_VERSION_SCRIPT})
target_include_directories(zevengine INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                               $<INSTALL_INTERFACE:include/zevengine>)
target_compile_features(zevengine INTERFACE cxx_std_20)
