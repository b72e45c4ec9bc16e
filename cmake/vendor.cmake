# The libraries the package carries (src/vendor), built from the very sources R CMD INSTALL compiles
# (src/vendor.list), as plain static targets with no platform-specific flags, so a cross toolchain
# builds them too: vendor_deflate, vendor_spng, vendor_zopfli, vendor_xxhash, vendor_sqlite and
# vendor_mozjpeg. Also mozjpeg's cjpeg, djpeg and jpegtran, the tests' references.
# MINKPIX_ROOT: the repository, for a project (a benchmark built on its own) whose source folder is not it.
if(NOT DEFINED MINKPIX_ROOT)
  set(MINKPIX_ROOT ${CMAKE_SOURCE_DIR})
endif()
set(VENDOR ${MINKPIX_ROOT}/src/vendor)
option(MINKPIX_MOZJPEG_PROGRAMS "build mozjpeg's cjpeg, djpeg and jpegtran" ON)

# No fused multiply-add contraction, where the compilers take the switch (src/fp_contract.sh says
# why), for every target of a project that includes this file: the carried libraries and our own code.
# The answer is kept in the cache for the compiler and flags it was found with.
foreach(language C CXX)
  set(asked "${CMAKE_${language}_COMPILER} ${CMAKE_${language}_FLAGS}")
  if(NOT MINKPIX_FP_CONTRACT_${language}_ASKED STREQUAL asked)
    string(TOLOWER ${language} name)
    string(REPLACE "x" "+" name ${name})
    separate_arguments(flags UNIX_COMMAND "${CMAKE_${language}_FLAGS}")
    execute_process(COMMAND sh ${MINKPIX_ROOT}/src/fp_contract.sh ${name} ${CMAKE_${language}_COMPILER} ${flags}
                    OUTPUT_VARIABLE flag OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(MINKPIX_FP_CONTRACT_${language} "${flag}" CACHE INTERNAL "the switch that turns off contraction, if any")
    set(MINKPIX_FP_CONTRACT_${language}_ASKED "${asked}" CACHE INTERNAL "the compiler and flags asked")
    message(STATUS "Switch against contraction for ${language}: ${flag}")
  endif()
  if(MINKPIX_FP_CONTRACT_${language})
    add_compile_options($<$<COMPILE_LANGUAGE:${language}>:${MINKPIX_FP_CONTRACT_${language}}>)
  endif()
endforeach()

# Each library's sources, include folders and macros, from src/vendor.list (see there).
file(STRINGS ${MINKPIX_ROOT}/src/vendor.list VENDOR_LINES REGEX "^[a-z]")
set(VENDOR_LIBRARIES)
foreach(line IN LISTS VENDOR_LINES)
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(GET fields 0 library)
  list(GET fields 1 kind)
  list(GET fields 2 value)
  if(NOT library IN_LIST VENDOR_LIBRARIES)
    list(APPEND VENDOR_LIBRARIES ${library})
  endif()
  list(APPEND VENDOR_${library}_${kind} ${value})
endforeach()

# vendor_<library>, a static archive without symbols visible outside the package.
foreach(library IN LISTS VENDOR_LIBRARIES)
  set(name vendor_${library})
  list(TRANSFORM VENDOR_${library}_source PREPEND ${VENDOR}/)
  list(TRANSFORM VENDOR_${library}_include PREPEND ${VENDOR}/)
  add_library(${name} STATIC ${VENDOR_${library}_source})
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -w)
  target_include_directories(${name} PUBLIC ${VENDOR_${library}_include})
  target_compile_definitions(${name} PRIVATE ${VENDOR_${library}_define} PUBLIC ${VENDOR_${library}_public})
endforeach()

# What the libraries call in turn: zopfli and mozjpeg the C maths library, a library of its own where
# there is one; libspng zlib.
find_library(MINKPIX_MATH m)
if(MINKPIX_MATH)
  target_link_libraries(vendor_zopfli PUBLIC ${MINKPIX_MATH})
  target_link_libraries(vendor_mozjpeg PUBLIC ${MINKPIX_MATH})
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(vendor_spng PUBLIC ZLIB::ZLIB)
find_package(Threads REQUIRED)
target_link_libraries(vendor_sqlite PUBLIC Threads::Threads)
set(MOZJPEG_DIR ${VENDOR}/mozjpeg)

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
