// Our CLAP declarations compile on their own, first in a file, with their
// layout assertions, on every architecture the tests build for.
#include "clap.h"
