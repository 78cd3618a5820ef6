// Default options of the address sanitizer, compiled into every program of a
// sanitizer build so that tests, tools and hand runs behave alike.
//
// intercept_tls_get_addr=0: with the OpenGL driver loaded (through dlopen, and
// rich in thread-locals) the leak check at exit crashed the checker itself
// ("Tracer caught signal 11") while it walked the runtime's own record of
// dynamically allocated thread-local blocks, in a way that depended only on
// memory layout (a longer command line was enough). Without that record the
// blocks are still found: glibc allocates them on the heap and reaches them
// from each thread's static TLS, which the check scans.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:intercept_tls_get_addr=0"; }
