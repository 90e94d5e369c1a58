/* Compiled with -std=c99 -pedantic-errors: the public header must stay C99. */
#include "depthcloud.h"

int depthcloud_header_c99_probe(void);
int depthcloud_header_c99_probe(void) { return DEPTHCLOUD_VERSION_NUMBER > 0 ? 0 : 1; }
