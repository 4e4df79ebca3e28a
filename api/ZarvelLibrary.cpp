// libZarvel.so: the API archive linked whole; this unit only anchors the
// shared library, which exports the 22 functions declared in zarvel.h.
#include "zarvel/zarvel.h"
