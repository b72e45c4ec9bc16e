# The libraries the package carries (src/vendor), built from the very sources R CMD INSTALL compiles,
# as plain static targets with no platform-specific flags, so a cross toolchain builds them too:
# vendor_deflate, vendor_zopfli, vendor_spng, vendor_sqlite, vendor_mozjpeg, and xxhash (compiled,
# with its header as the interface). Also mozjpeg's cjpeg, djpeg and jpegtran, the tests' references.
# MINKPIX_ROOT: the repository, for a project (a benchmark built on its own) whose source folder is not it.
if(NOT DEFINED MINKPIX_ROOT)
  set(MINKPIX_ROOT ${CMAKE_SOURCE_DIR})
endif()
set(VENDOR ${MINKPIX_ROOT}/src/vendor)
option(MINKPIX_MOZJPEG_PROGRAMS "build mozjpeg's cjpeg, djpeg and jpegtran" ON)

# Compilers that contract a*b+c into one instruction would change float results, and so output bytes.
include(CheckCCompilerFlag)
check_c_compiler_flag(-ffp-contract=off MINKPIX_C_FP_CONTRACT_OFF)

function(vendor_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -w)
  if(MINKPIX_C_FP_CONTRACT_OFF)
    target_compile_options(${name} PRIVATE -ffp-contract=off)
  endif()
endfunction()

file(GLOB DEFLATE_SOURCES ${VENDOR}/libdeflate/lib/*.c ${VENDOR}/libdeflate/lib/x86/*.c ${VENDOR}/libdeflate/lib/arm/*.c)
vendor_library(vendor_deflate ${DEFLATE_SOURCES})
target_include_directories(vendor_deflate PUBLIC ${VENDOR}/libdeflate)

set(ZOPFLI_DIR ${VENDOR}/zopfli/src/zopfli)
vendor_library(vendor_zopfli ${ZOPFLI_DIR}/blocksplitter.c ${ZOPFLI_DIR}/cache.c ${ZOPFLI_DIR}/deflate.c
               ${ZOPFLI_DIR}/hash.c ${ZOPFLI_DIR}/katajainen.c ${ZOPFLI_DIR}/lz77.c ${ZOPFLI_DIR}/squeeze.c
               ${ZOPFLI_DIR}/tree.c ${ZOPFLI_DIR}/util.c ${ZOPFLI_DIR}/zlib_container.c)
target_include_directories(vendor_zopfli PUBLIC ${VENDOR}/zopfli/src)
# zopfli and mozjpeg call the C maths library, a library of its own where there is one.
find_library(MINKPIX_MATH m)
if(MINKPIX_MATH)
  target_link_libraries(vendor_zopfli PUBLIC ${MINKPIX_MATH})
endif()

find_package(ZLIB REQUIRED)
vendor_library(vendor_spng ${VENDOR}/libspng/spng/spng.c)
target_include_directories(vendor_spng PUBLIC ${VENDOR}/libspng/spng)
target_compile_definitions(vendor_spng PUBLIC SPNG_STATIC)
target_link_libraries(vendor_spng PUBLIC ZLIB::ZLIB)

vendor_library(vendor_xxhash_code ${VENDOR}/xxhash/xxhash.c)
add_library(vendor_xxhash INTERFACE)
target_include_directories(vendor_xxhash INTERFACE ${VENDOR}/xxhash)
target_link_libraries(vendor_xxhash INTERFACE vendor_xxhash_code)

find_package(Threads REQUIRED)
vendor_library(vendor_sqlite ${VENDOR}/sqlite/sqlite3.c)
target_include_directories(vendor_sqlite PUBLIC ${VENDOR}/sqlite)
target_compile_definitions(vendor_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DEFAULT_MEMSTATUS=0)
target_link_libraries(vendor_sqlite PUBLIC Threads::Threads)

set(MOZJPEG_DIR ${VENDOR}/mozjpeg)
set(MOZJPEG_SOURCES jcapimin jcapistd jccoefct jccolor jcdctmgr jcext jchuff jcinit jcmainct jcmarker jcmaster
    jcomapi jcparam jcphuff jcprepct jcsample jctrans jdapimin jdapistd jdatadst jdatasrc jdcoefct jdcolor
    jddctmgr jdhuff jdinput jdmainct jdmarker jdmaster jdmerge jdphuff jdpostct jdsample jdtrans jerror
    jfdctflt jfdctfst jfdctint jidctflt jidctfst jidctint jidctred jquant1 jquant2 jutils jmemmgr jmemnobs
    jaricom jcarith jdarith jsimd_none)
list(TRANSFORM MOZJPEG_SOURCES PREPEND ${MOZJPEG_DIR}/)
list(TRANSFORM MOZJPEG_SOURCES APPEND .c)
vendor_library(vendor_mozjpeg ${MOZJPEG_SOURCES})
target_include_directories(vendor_mozjpeg PUBLIC ${MOZJPEG_DIR})
# The library's default message and exit handlers stay silent, as in the package.
target_compile_definitions(vendor_mozjpeg PRIVATE JPEG_EMBEDDED)
if(MINKPIX_MATH)
  target_link_libraries(vendor_mozjpeg PUBLIC ${MINKPIX_MATH})
endif()

# The reference programs: their own error module (jerror.c without JPEG_EMBEDDED, which reports on
# standard error and exits as upstream) takes the place of the library's.
# A build that does not make them (a cross build, whose tests that use them do not run there, or one
# that borrows those of the host's build) names their folder in MINKPIX_MOZJPEG_BIN_DIR.
set(MINKPIX_MOZJPEG_BIN_DIR "" CACHE PATH "where cjpeg, djpeg and jpegtran are when this build does not make them")
if(NOT MINKPIX_MOZJPEG_PROGRAMS)
  set(MOZJPEG_BIN_DIR ${MINKPIX_MOZJPEG_BIN_DIR})
  add_custom_target(mozjpeg_programs)
  return()
endif()
set(MOZJPEG_BIN_DIR ${CMAKE_BINARY_DIR}/mozjpeg/bin)
function(mozjpeg_program name)
  list(TRANSFORM ARGN PREPEND ${MOZJPEG_DIR}/)
  add_executable(${name} ${ARGN} ${MOZJPEG_DIR}/jerror.c)
  target_compile_definitions(${name} PRIVATE GIF_SUPPORTED PPM_SUPPORTED BMP_SUPPORTED TARGA_SUPPORTED)
  target_compile_options(${name} PRIVATE -w)
  target_link_libraries(${name} PRIVATE vendor_mozjpeg)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MOZJPEG_BIN_DIR})
endfunction()
mozjpeg_program(cjpeg cjpeg.c cdjpeg.c rdgif.c rdppm.c rdswitch.c rdjpeg.c rdbmp.c rdtarga.c)
mozjpeg_program(djpeg djpeg.c cdjpeg.c rdcolmap.c rdswitch.c wrgif.c wrppm.c wrbmp.c wrtarga.c)
mozjpeg_program(jpegtran jpegtran.c cdjpeg.c rdswitch.c transupp.c)
add_custom_target(mozjpeg_programs ALL DEPENDS cjpeg djpeg jpegtran)
