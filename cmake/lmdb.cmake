# LMDB, built from Debian's source with cmake/lmdb.patch, which scripts/install-packages fetches into build/sources.
#
# Any process that reads the store must write its lock file, and the library believes what it finds there: a count
# of readers beyond the table's end has it read outside its map, and the C library's robust mutexes keep pointers
# there that it follows on release. The patch bounds what it reads, and follows nothing that the file holds.

set(lmdb_source ${PROJECT_SOURCE_DIR}/build/sources/lmdb/libraries/liblmdb)
if(NOT EXISTS ${lmdb_source}/mdb.c)
  message(FATAL_ERROR "LMDB's source is missing from ${lmdb_source}: scripts/install-packages build fetches it")
endif()

set(lmdb_patched ${PROJECT_BINARY_DIR}/lmdb)
set(lmdb_patch ${CMAKE_CURRENT_LIST_DIR}/lmdb.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lmdb_patch} ${lmdb_source}/mdb.c)
# Patched apart, so that a configure that changes nothing leaves the files, and what includes them, as they were.
set(lmdb_patching ${PROJECT_BINARY_DIR}/lmdb-patching)
set(lmdb_files mdb.c midl.c midl.h lmdb.h)
file(MAKE_DIRECTORY ${lmdb_patching} ${lmdb_patched})
foreach(file ${lmdb_files})
  file(COPY_FILE ${lmdb_source}/${file} ${lmdb_patching}/${file})
endforeach()
execute_process(COMMAND patch --quiet --forward --input ${lmdb_patch} WORKING_DIRECTORY ${lmdb_patching}
  RESULT_VARIABLE patched)
if(NOT patched EQUAL 0)
  message(FATAL_ERROR "${lmdb_patch} does not apply to ${lmdb_source}")
endif()
foreach(file ${lmdb_files})
  file(COPY_FILE ${lmdb_patching}/${file} ${lmdb_patched}/${file} ONLY_IF_DIFFERENT)
endforeach()

add_library(lmdb STATIC ${lmdb_patched}/mdb.c ${lmdb_patched}/midl.c)
target_include_directories(lmdb SYSTEM PUBLIC ${lmdb_patched})
target_link_libraries(lmdb PUBLIC Threads::Threads)
# Its own code, as its authors build it; the sanitizers see what it is given.
set_target_properties(lmdb PROPERTIES C_VISIBILITY_PRESET hidden COMPILE_OPTIONS "-w;-fstack-protector-strong")
