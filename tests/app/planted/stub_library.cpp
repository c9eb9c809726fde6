// A library that takes a system library's name and defines none of its symbols: what a wrong library planted
// on LD_LIBRARY_PATH, or a file of the same name from another project, gives the loader.
extern "C" int velmaron_stub_library() { return 0; }
