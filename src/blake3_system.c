/* The BLAKE3 reference C library, compiled from the sources that the system installs (Debian's
 * librust-blake3-dev) when configure found no libblake3 to link instead; configure then defines
 * LOOMWISE_COMPILE_BLAKE3 and puts the sources' folder on the include path. The x86-64 SIMD
 * variants are assembled by rules that configure writes into Makevars, and the library's own
 * dispatch picks one at run time. No third-party code lives in this package. */
#ifdef LOOMWISE_COMPILE_BLAKE3
#include "blake3.c"
#include "blake3_dispatch.c"
#include "blake3_portable.c"
#else
typedef int loomwise_blake3_linked_from_the_system;
#endif
