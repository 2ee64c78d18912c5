# The reference documentation of the engine's public headers, made by Doxygen when it is
# installed (scripts/setup.sh installs it): cmake --build build --target docs, then open
# build/docs/html/index.html. The main page is engine/README.md; engine/FORMAT.md and the two
# example programs are linked from it.
find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/engine/PublicHeaders.cmake)
set(ZEV_DOC_INPUTS ${PROJECT_SOURCE_DIR}/engine/README.md ${PROJECT_SOURCE_DIR}/engine/FORMAT.md)
foreach(header IN LISTS ZEV_PUBLIC_HEADERS)
  list(APPEND ZEV_DOC_INPUTS ${PROJECT_SOURCE_DIR}/engine/${header})
endforeach()
set(DOXYGEN_PROJECT_NAME "ZEV engine")
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/engine/README.md)
set(DOXYGEN_EXAMPLE_PATH ${PROJECT_SOURCE_DIR}/examples)
set(DOXYGEN_EXAMPLE_RECURSIVE YES)
set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR})
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR})
set(DOXYGEN_EXTRACT_ALL YES)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
set(DOXYGEN_PREDEFINED "ZEV_EXPORT=")
set(DOXYGEN_QUIET YES)
doxygen_add_docs(docs ${ZEV_DOC_INPUTS} ${PROJECT_SOURCE_DIR}/examples/list-companies/main.cpp
                 ${PROJECT_SOURCE_DIR}/examples/add-material/main.cpp
                 COMMENT "Reference documentation of the engine's public headers")
