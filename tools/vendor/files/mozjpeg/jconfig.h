/* jconfig.h for the package's flat build of mozjpeg 3.2 with the compiler R uses: written by hand
 * in place of the one the release's configure script generates, with the same settings except
 * WITH_SIMD (the C code paths only, through jsimd_none.c). */

#define JPEG_LIB_VERSION 62
#define LIBJPEG_TURBO_VERSION 0
#define LIBJPEG_TURBO_VERSION_NUMBER 3002000

#define C_ARITH_CODING_SUPPORTED 1
#define D_ARITH_CODING_SUPPORTED 1
#define MEM_SRCDST_SUPPORTED 1

#define BITS_IN_JSAMPLE  8      /* use 8 or 12 */

#define HAVE_LOCALE_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDLIB_H 1
#define HAVE_UNSIGNED_CHAR 1
#define HAVE_UNSIGNED_SHORT 1
#define NEED_SYS_TYPES_H 1
