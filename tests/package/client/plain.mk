# A plain make project (make -f plain.mk); AR, NM and RANLIB come from the
# command line. The key letters are in ARFLAGS, so a makefile that carries
# them in AR itself is AR="ar rc" ARFLAGS=.
AR ?= ar
NM ?= nm
RANLIB ?= ranlib
CC ?= cc
CFLAGS ?= -O2 -Wall
ARFLAGS = rc

all: shapes_demo symbols.txt

shapes_demo: main.o libshapes.a libformat.a
	$(CC) $(CFLAGS) $(LDFLAGS) -o $@ main.o -L. -lshapes -lformat

libshapes.a: area.o perimeter.o
	$(AR) $(ARFLAGS) $@ $^
	$(RANLIB) $@

libformat.a: format.o units.o
	$(AR) $(ARFLAGS) $@ $^
	$(RANLIB) $@

symbols.txt: libshapes.a
	$(NM) -g --defined-only libshapes.a > $@

%.o: %.c shapes.h
	$(CC) $(CFLAGS) -c -o $@ $<

.PHONY: all
