// The loopback HTTP servers of these tests run on Debian's cpp-httplib, built
// without the thread sanitizer; its server threads' own traffic then reads as
// races now and then. Those reports are about the library, not us; races in
// our own code are still reported.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so.0.11\n"; }
