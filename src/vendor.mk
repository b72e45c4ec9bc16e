# The carried libraries (vendor/, see vendor/README.md), each a static archive built with R's own
# compiler and flags. Shared by Makevars (from Makevars.in) and Makevars.win.
DEFLATE_OBJECTS = $(patsubst %.c,%.o,$(wildcard vendor/libdeflate/lib/*.c vendor/libdeflate/lib/x86/*.c vendor/libdeflate/lib/arm/*.c))
SPNG_OBJECTS = vendor/libspng/spng/spng.o
ZOPFLI_OBJECTS = $(addprefix vendor/zopfli/src/zopfli/,blocksplitter.o cache.o deflate.o hash.o katajainen.o lz77.o squeeze.o tree.o util.o zlib_container.o)
XXHASH_OBJECTS = vendor/xxhash/xxhash.o
SQLITE_OBJECTS = vendor/sqlite/sqlite3.o
MOZJPEG_OBJECTS = $(addprefix vendor/mozjpeg/,jcapimin.o jcapistd.o jccoefct.o jccolor.o jcdctmgr.o jcext.o \
  jchuff.o jcinit.o jcmainct.o jcmarker.o jcmaster.o jcomapi.o jcparam.o jcphuff.o jcprepct.o jcsample.o \
  jctrans.o jdapimin.o jdapistd.o jdatadst.o jdatasrc.o jdcoefct.o jdcolor.o jddctmgr.o jdhuff.o jdinput.o \
  jdmainct.o jdmarker.o jdmaster.o jdmerge.o jdphuff.o jdpostct.o jdsample.o jdtrans.o jerror.o jfdctflt.o \
  jfdctfst.o jfdctint.o jidctflt.o jidctfst.o jidctint.o jidctred.o jquant1.o jquant2.o jutils.o jmemmgr.o \
  jmemnobs.o jaricom.o jcarith.o jdarith.o jsimd_none.o)

VENDOR_LIBS = vendor/libvendor_mozjpeg.a vendor/libvendor_spng.a vendor/libvendor_zopfli.a \
  vendor/libvendor_deflate.a vendor/libvendor_sqlite.a vendor/libvendor_xxhash.a

# The include paths our code and the libraries share; each library's own headers it finds beside its
# sources. JPEG_EMBEDDED: mozjpeg's default message and exit handlers stay silent (we install ours).
VENDOR_CPPFLAGS = -Ivendor/libdeflate -Ivendor/libspng/spng -Ivendor/zopfli/src -Ivendor/xxhash \
  -Ivendor/sqlite -Ivendor/mozjpeg -DSPNG_STATIC -DJPEG_EMBEDDED \
  -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_MEMSTATUS=0

$(SHLIB): $(VENDOR_LIBS)

vendor/libvendor_deflate.a: $(DEFLATE_OBJECTS)
vendor/libvendor_spng.a: $(SPNG_OBJECTS)
vendor/libvendor_zopfli.a: $(ZOPFLI_OBJECTS)
vendor/libvendor_xxhash.a: $(XXHASH_OBJECTS)
vendor/libvendor_sqlite.a: $(SQLITE_OBJECTS)
vendor/libvendor_mozjpeg.a: $(MOZJPEG_OBJECTS)
$(VENDOR_LIBS):
	rm -f $@
	$(AR) -rc $@ $^
	$(RANLIB) $@
