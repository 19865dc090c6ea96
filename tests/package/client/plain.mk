# A plain make project (make -f plain.mk); AR, NM and RANLIB come from the
# command line.
AR ?= ar
NM ?= nm
RANLIB ?= ranlib
CC ?= cc
CFLAGS ?= -O2 -Wall

all: shapes_demo symbols.txt

shapes_demo: main.o libshapes.a libformat.a
	$(CC) $(CFLAGS) -o $@ main.o -L. -lshapes -lformat

libshapes.a: area.o perimeter.o
	$(AR) rc $@ $^
	$(RANLIB) $@

libformat.a: format.o units.o
	$(AR) rc $@ $^
	$(RANLIB) $@

symbols.txt: libshapes.a
	$(NM) -g --defined-only libshapes.a > $@

%.o: %.c shapes.h
	$(CC) $(CFLAGS) -c -o $@ $<

.PHONY: all
