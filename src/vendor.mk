# The carried libraries (vendor/, see vendor/README.md), each a static archive built with R's own
# compiler and flags. Makevars and Makevars.win include this file after the lists that ./configure
# writes there from vendor.list: VENDOR_LIBRARIES, VENDOR_OBJECTS_<library> and VENDOR_CPPFLAGS.
VENDOR_LIBS = $(VENDOR_LIBRARIES:%=vendor/libvendor_%.a)

$(SHLIB): $(VENDOR_LIBS)

# vendor/libvendor_<library>.a: $(VENDOR_OBJECTS_<library>), for each library.
$(foreach library,$(VENDOR_LIBRARIES),$(eval vendor/libvendor_$(library).a: $(VENDOR_OBJECTS_$(library))))

$(VENDOR_LIBS):
	rm -f $@
	$(AR) -rc $@ $^
	$(RANLIB) $@
