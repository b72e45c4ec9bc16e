/* jconfigint.h for the package's flat build of mozjpeg 3.2, written by hand (see jconfig.h). */

/* The build date the release's configure script would record; only the programs' version text shows it. */
#define BUILD "minkpix"

#if defined(__GNUC__) || defined(__clang__)
#define INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define INLINE __forceinline
#else
#define INLINE inline
#endif

#define PACKAGE_NAME "mozjpeg"
#define VERSION "3.2"

#if defined(__SIZEOF_SIZE_T__)
#define SIZEOF_SIZE_T __SIZEOF_SIZE_T__
#elif defined(_WIN64)
#define SIZEOF_SIZE_T 8
#else
#define SIZEOF_SIZE_T 4
#endif
