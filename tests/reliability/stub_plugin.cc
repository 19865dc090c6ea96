// A silent stand-in for libkeel_plugin.so: the host's ar, nm and ranlib
// dlopen() the file named by --plugin and call its onload(), which must
// return 0 for the tool to go on. This one does nothing else, so that the
// load tests can demand an empty standard error from every job.
extern "C" __attribute__((visibility("default"))) int onload(void *) {
  return 0;
}
