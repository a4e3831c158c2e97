// lodepng's release of the buffers it returns, for the packaged library: built from source into
// the firmware, lodepng takes the firmware's allocator, but the host's shared library keeps the
// C library's, so its buffers go back to that one.
#include <stdlib.h>

void lodepng_free(void* ptr);
void lodepng_free(void* ptr) { free(ptr); }
